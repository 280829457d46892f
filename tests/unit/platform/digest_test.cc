// SHA-256 of the platform layer, on both systems: the standard's test vectors, a digest made in
// pieces, and one object started anew for each digest (as the journal and the history use it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace finvsort::platform {
namespace {

std::string HexOf(Sha256& digest) {
  char hex[Sha256::kHexSize];
  EXPECT_TRUE(digest.Finish(hex));
  return hex;
}

TEST(Sha256, GivesTheStandardsDigestsAndStartsAnewForEachDigest) {
  const struct {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  Sha256 digest;  // one object for every case
  for (const auto& c : cases) {
    ASSERT_TRUE(digest.Start());
    digest.Update(c.input.data(), c.input.size());
    EXPECT_EQ(HexOf(digest), c.hex) << c.input.size() << " bytes";
  }
  // In pieces of every size up to seven bytes, the same digest as at once; a digest begun and
  // not finished is dropped by the next Start.
  const std::string text = cases[2].input;
  for (std::size_t piece = 1; piece <= 7; ++piece) {
    ASSERT_TRUE(digest.Start());
    digest.Update("dropped", 7);
    ASSERT_TRUE(digest.Start());
    for (std::size_t at = 0; at < text.size(); at += piece) {
      digest.Update(text.data() + at, std::min(piece, text.size() - at));
    }
    EXPECT_EQ(HexOf(digest), cases[2].hex) << "pieces of " << piece;
  }
}

}  // namespace
}  // namespace finvsort::platform
