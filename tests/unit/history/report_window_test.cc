// The parts of a run's report that the history keeps: the first up to the head's bytes, the
// latest up to the tail's bytes or parts, and those between dropped oldest first.
#include "history/report_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace finvsort::history {
namespace {

// Hands the window report pieces numbered 0, 1, ... of the given sizes in turn: the numbers of the
// pieces it dropped, in order.
std::vector<std::int64_t> DroppedParts(ReportWindow& window, std::int64_t count,
                                       std::int64_t bytes) {
  std::vector<std::int64_t> dropped;
  for (std::int64_t part = 0; part < count; ++part) {
    window.Add(part, bytes);
    std::int64_t taken = 0;
    while (window.TakeDropped(taken)) {
      dropped.push_back(taken);
    }
  }
  return dropped;
}

TEST(ReportWindow, KeepsTheFirstAndTheLatestParts) {
  constexpr std::int64_t kKiB = 1024;
  constexpr std::int64_t kHeadParts = ReportWindow::kHeadBytes / (16 * kKiB);
  constexpr std::int64_t kTailParts = ReportWindow::kTailBytes / (16 * kKiB);
  constexpr std::int64_t kMostTailParts = ReportWindow::kTailParts;
  struct Case {
    const char* name;
    std::int64_t count;
    std::int64_t bytes;
    std::int64_t firstDropped;  // -1: none
    std::int64_t droppedCount;
  };
  const Case cases[] = {
      {"a report that fits the head", kHeadParts, 16 * kKiB, -1, 0},
      {"head and tail full, nothing between", kHeadParts + kTailParts, 16 * kKiB, -1, 0},
      {"one part more than both", kHeadParts + kTailParts + 1, 16 * kKiB, kHeadParts, 1},
      {"a long report", 10 * (kHeadParts + kTailParts), 16 * kKiB, kHeadParts,
       9 * (kHeadParts + kTailParts)},
      // Tiny parts: the head takes them by bytes, the tail by its count of parts.
      {"many tiny parts", ReportWindow::kHeadBytes + 3 * kMostTailParts, 1,
       ReportWindow::kHeadBytes, 2 * kMostTailParts + 1},
      // A part larger than the tail stays while it is the latest.
      {"parts larger than the tail", 3, ReportWindow::kTailBytes + 1, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto window = std::make_unique<ReportWindow>();
    const std::vector<std::int64_t> dropped = DroppedParts(*window, c.count, c.bytes);
    ASSERT_EQ(static_cast<std::int64_t>(dropped.size()), c.droppedCount);
    EXPECT_EQ(window->Dropped(), c.droppedCount * c.bytes);
    if (c.droppedCount > 0) {
      // Oldest first, one after the other: what is kept is the head and the latest parts.
      EXPECT_EQ(dropped.front(), c.firstDropped);
      EXPECT_EQ(dropped.back(), c.firstDropped + c.droppedCount - 1);
    }
  }
}

}  // namespace
}  // namespace finvsort::history
