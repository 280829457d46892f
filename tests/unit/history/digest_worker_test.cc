// The digest taken on a thread of its own: the same as one taken in place, for pieces of any
// size (larger than its buffers too), and begun anew by each Start.
#include "history/digest_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace finvsort::history {
namespace {

std::string InPlace(const std::string& bytes) {
  platform::Sha256 digest;
  char hex[platform::Sha256::kHexSize] = {};
  EXPECT_TRUE(digest.Start());
  digest.Update(bytes.data(), bytes.size());
  EXPECT_TRUE(digest.Finish(hex));
  return hex;
}

TEST(DigestWorker, GivesTheDigestOfThePiecesInTheirOrder) {
  std::string bytes(3 * DigestWorker::kBufferSize + 12345, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>((i * 7919) % 251);
  }
  const auto worker = std::make_unique<DigestWorker>();
  const std::vector<std::size_t> pieceSizes = {1, 100, DigestWorker::kBufferSize,
                                               2 * DigestWorker::kBufferSize + 1, 4096};
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(worker->Start());
    std::size_t at = 0;
    for (std::size_t i = 0; at < bytes.size(); ++i) {
      const std::size_t size = std::min(pieceSizes[i % pieceSizes.size()], bytes.size() - at);
      worker->Update(bytes.data() + at, size);
      at += size;
    }
    char hex[platform::Sha256::kHexSize] = {};
    ASSERT_TRUE(worker->Finish(hex));
    EXPECT_EQ(std::string(hex), InPlace(bytes)) << "round " << round;
  }
  // A digest begun and dropped for a new one leaves nothing in it.
  ASSERT_TRUE(worker->Start());
  worker->Update(bytes.data(), 1000);
  ASSERT_TRUE(worker->Start());
  worker->Update("abc", 3);
  char hex[platform::Sha256::kHexSize] = {};
  ASSERT_TRUE(worker->Finish(hex));
  EXPECT_EQ(std::string(hex), InPlace("abc"));
}

}  // namespace
}  // namespace finvsort::history
