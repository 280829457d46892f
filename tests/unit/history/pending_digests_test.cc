// The guard's table of the digests whose rows wait: the first of a digest at another position,
// a table that fills, and a cleared table that holds nothing of before.
#include "history/pending_digests.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace finvsort::history {
namespace {

// A digest in hex that differs from the others by number: in the bytes that choose the slot, or
// behind them (still within the key).
std::string Digest(unsigned number, bool inSlotBytes = true) {
  char hex[65];
  if (inSlotBytes) {
    (void)std::snprintf(hex, sizeof hex, "%08x%056x", number, 7U);
  } else {
    (void)std::snprintf(hex, sizeof hex, "%016x%08x%040x", 0U, number, 7U);
  }
  return hex;
}

TEST(PendingDigests, FindsTheFirstOfADigestAtAnotherPosition) {
  const auto table = std::make_unique<PendingDigests>();
  EXPECT_EQ(table->Find(Digest(1).c_str(), -1), nullptr);
  ASSERT_TRUE(table->Add(Digest(1).c_str(), 10, 5));
  ASSERT_TRUE(table->Add(Digest(1).c_str(), 20, 6));
  ASSERT_TRUE(table->Add(Digest(2).c_str(), 30, 7));
  const PendingDigests::Entry* entry = table->Find(Digest(1).c_str(), 40);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->position, 10);
  EXPECT_EQ(entry->row, 5);
  entry = table->Find(Digest(1).c_str(), 10);  // the message itself is left out
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->position, 20);
  EXPECT_EQ(table->Find(Digest(3).c_str(), 40), nullptr);
  EXPECT_EQ(table->Find(Digest(1, false).c_str(), 40), nullptr) << "alike in the slot bytes only";
  EXPECT_FALSE(table->Add("not a digest", 50, 8));
  EXPECT_EQ(table->Find("not a digest", 40), nullptr);
}

TEST(PendingDigests, FillsAndStartsEmptyWhenCleared) {
  const auto table = std::make_unique<PendingDigests>();
  for (int round = 0; round < 2; ++round) {
    // Some digests alike in the bytes that choose the slot: their probes run long, and still end.
    for (int i = 0; i < PendingDigests::kCapacity; ++i) {
      const std::string digest = Digest(static_cast<unsigned>(i), i % 64 != 0);
      ASSERT_FALSE(table->Full());
      ASSERT_TRUE(table->Add(digest.c_str(), i, i + 1)) << i;
    }
    EXPECT_TRUE(table->Full());
    EXPECT_FALSE(table->Add(Digest(99999).c_str(), 1, 1));
    const PendingDigests::Entry* entry = table->Find(Digest(1234).c_str(), -1);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->position, 1234);
    table->Clear();
    EXPECT_FALSE(table->Full());
    EXPECT_EQ(table->Find(Digest(1234).c_str(), -1), nullptr) << "round " << round;
  }
}

}  // namespace
}  // namespace finvsort::history
