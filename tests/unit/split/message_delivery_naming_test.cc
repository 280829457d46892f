// Naming of delivered messages: each gets its plain name or the lowest free number, whatever
// stems come between the messages of one stem, and a stem named before goes on from its number,
// so the tries grow with the messages and not with their square.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "split/delivery/message_delivery.h"
#include "split/name_stem_table.h"
#include "support/test_support.h"

namespace finvsort::split {
namespace {

using config::FolderId;
using platform::StorageStep;

constexpr const char* kFolderNames[kFolderCount] = {"in",  "in/arkiv",  "fak",  "fak/arkiv",
                                                    "ack", "ack/arkiv", "info", "info/arkiv"};

// Counts the naming calls, each of which tries one name; flushes are counted only, not made.
class NamingCalls : public platform::StorageObserver {
 public:
  NamingCalls() { platform::SetStorageObserver(this); }
  NamingCalls(const NamingCalls&) = delete;
  NamingCalls& operator=(const NamingCalls&) = delete;
  ~NamingCalls() override { platform::SetStorageObserver(nullptr); }

  bool Allow(StorageStep step, const char* /*path*/) override {
    tries += step == StorageStep::kName ? 1 : 0;
    return true;
  }
  bool SkipsFlushes() override { return true; }

  int tries = 0;
};

// A message to deliver: the folder of its kind and its name part ("" for an empty one).
struct Message {
  MessageKind kind;
  std::string part;
};

FolderId FolderOf(MessageKind kind) {
  switch (kind) {
  case MessageKind::kFinvoiceack:
    return FolderId::kFinvoiceack;
  case MessageKind::kFinvoiceReceiverInfo:
    return FolderId::kFinvoiceReceiverInfo;
  case MessageKind::kFinvoice:
    break;
  }
  return FolderId::kFinvoice;
}

Message Invoice(const std::string& part) {
  return {MessageKind::kFinvoice, part};
}

class DeliveryNaming : public ::testing::Test {
 protected:
  // Stages and names the messages in order, with the delivery's groups; gives the names reported
  // for them ("fak/A_1.xml"), one per message.
  std::vector<std::string> Deliver(const std::vector<Message>& messages) {
    Delivery& delivery = run_->split().delivery;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      const FolderId folder = FolderOf(messages[i].kind);
      PathBuilder base(config::FolderText(run_->config(), folder));
      EXPECT_TRUE(base.Append(messages[i].part.c_str()));
      platform::StagedFile* file = nullptr;
      EXPECT_EQ(
          delivery.OpenStaged(folder, messages[i].kind, base, static_cast<Position>(i), &file),
          ResultCode::kOk);
      int osError = 0;
      EXPECT_TRUE(file != nullptr && file->Write("x", 1, &osError));
      EXPECT_EQ(delivery.FinishStaged(std::string(64, '0').c_str()),
                ResultCode::kOk);  // no journal here
    }
    EXPECT_EQ(delivery.NameDue().result, ResultCode::kOk);
    return NamesReported();
  }

  std::vector<std::string> NamesReported() {
    // The folder check may have turned separators into backslashes.
    std::string log = run_->TakeLog();
    std::string prefix = "   Skrivs " + root_.FolderText();
    std::replace(log.begin(), log.end(), '\\', '/');
    std::replace(prefix.begin(), prefix.end(), '\\', '/');
    std::vector<std::string> names;
    for (std::size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at)) {
      at += prefix.size();
      names.push_back(log.substr(at, log.find('\n', at) - at));
    }
    return names;
  }

  test::ScopedTempDir root_;
  std::unique_ptr<test::PreparedRun> run_ =
      std::make_unique<test::PreparedRun>(root_, kFolderNames);
  NamingCalls calls_;
};

// The names that the numbering gives: the plain name when free, else the lowest free number
// from 1 (from 1 only, for an empty name part), given the names taken before the first message.
std::vector<std::string> ExpectedNames(const std::vector<Message>& messages,
                                       std::set<std::string> taken) {
  std::vector<std::string> names;
  for (const Message& message : messages) {
    const std::string stem =
        std::string(kFolderNames[static_cast<int>(FolderOf(message.kind))]) + "/" + message.part;
    std::string name = stem + ".xml";
    const std::string separator = message.part.empty() ? "" : "_";
    for (int k = 1; message.part.empty() || taken.count(name) != 0; ++k) {
      name = stem + separator + std::to_string(k) + ".xml";
      if (taken.count(name) == 0) {
        break;
      }
    }
    taken.insert(name);
    names.push_back(name);
  }
  return names;
}

struct NamingCase {
  const char* what;
  std::vector<std::string> files;    // in the folders before the run
  std::vector<std::string> folders;  // as above, folders that take a message's name
  std::vector<Message> messages;
  std::vector<std::string> names;  // in the order of the messages
  int tries;                       // naming calls in all
};

TEST_F(DeliveryNaming, EachMessageGetsThePlainNameOrTheLowestFreeNumber) {
  const MessageKind kInfo = MessageKind::kFinvoiceReceiverInfo;
  const NamingCase cases[] = {
      {"alternating stems number on from their own last",
       {},
       {},
       {Invoice("A"), Invoice("B"), Invoice("A"), Invoice("B"), Invoice("A"), Invoice("B")},
       {"fak/A.xml", "fak/B.xml", "fak/A_1.xml", "fak/B_1.xml", "fak/A_2.xml", "fak/B_2.xml"},
       10},
      {"a run of one stem goes on from its number",
       {},
       {},
       {Invoice("A"), Invoice("A"), Invoice("A")},
       {"fak/A.xml", "fak/A_1.xml", "fak/A_2.xml"},
       5},
      {"files and folders that were there are passed over",
       {"fak/A.xml", "fak/A_2.xml"},
       {"fak/B_1.xml"},
       {Invoice("A"), Invoice("B"), Invoice("A"), Invoice("B"), Invoice("A")},
       {"fak/A_1.xml", "fak/B.xml", "fak/A_3.xml", "fak/B_2.xml", "fak/A_4.xml"},
       11},
      {"one name part is numbered in each folder on its own",
       {},
       {},
       {Invoice("A"), {kInfo, "A"}, Invoice("A"), {kInfo, "A"}},
       {"fak/A.xml", "info/A.xml", "fak/A_1.xml", "info/A_1.xml"},
       6},
      {"an empty name part is numbered from 1, beside a stem that ends in its number",
       {},
       {},
       {Invoice(""), Invoice("B"), Invoice(""), Invoice("B"), Invoice("B_1")},
       {"fak/1.xml", "fak/B.xml", "fak/2.xml", "fak/B_1.xml", "fak/B_1_1.xml"},
       8},
      {"a name part that is the start of another is a stem of its own",
       {},
       {},
       {Invoice("AB"), Invoice("A"), Invoice("AB"), Invoice("A")},
       {"fak/AB.xml", "fak/A.xml", "fak/AB_1.xml", "fak/A_1.xml"},
       6},
  };
  for (const NamingCase& c : cases) {
    SCOPED_TRACE(c.what);
    run_.reset();  // a run of its own, in empty folders
    std::filesystem::remove_all(root_.path());
    run_ = std::make_unique<test::PreparedRun>(root_, kFolderNames);
    for (const std::string& file : c.files) {
      test::WriteFile(root_.path() / file, "there before");
    }
    for (const std::string& folder : c.folders) {
      std::filesystem::create_directories(root_.path() / folder);
    }
    calls_.tries = 0;
    EXPECT_EQ(Deliver(c.messages), c.names);
    std::set<std::string> taken(c.files.begin(), c.files.end());
    taken.insert(c.folders.begin(), c.folders.end());
    EXPECT_EQ(ExpectedNames(c.messages, taken), c.names);
    EXPECT_EQ(calls_.tries, c.tries);
  }
}

// Stems interleaved as the sellers of a day's batch are: every message after the first of its
// stem costs two tries (its plain name and the number after its stem's last), never a try of
// every number below.
TEST_F(DeliveryNaming, InterleavedStemsCostTwoTriesPerMessage) {
  constexpr int kStems = 7;
  constexpr int kMessages = 1400;  // about 200 per stem, in more than one group
  std::vector<Message> messages;
  unsigned state = 12345;
  for (int i = 0; i < kMessages; ++i) {
    state = state * 1103515245U + 12345U;
    messages.push_back(Invoice("Seller" + std::to_string((state >> 16) % kStems) + "_20261218"));
  }
  EXPECT_EQ(Deliver(messages), ExpectedNames(messages, {}));
  EXPECT_EQ(calls_.tries, 2 * kMessages - kStems);
}

// More stems than the table holds: it starts afresh, and the stems it forgot get the same
// numbers as those it knows.
TEST_F(DeliveryNaming, StemsBeyondTheTableAreNamedAlike) {
  constexpr int kStems = NameStemTable::kStemMax + 8;
  std::vector<Message> messages;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kStems; ++i) {
      messages.push_back(Invoice(std::to_string(i) + "x"));
    }
  }
  messages.push_back(Invoice("0x"));  // forgotten: searched from 1 again
  messages.push_back(Invoice("1x"));
  EXPECT_EQ(Deliver(messages), ExpectedNames(messages, {}));
}

NameStem StemOf(int folder, const std::string& part) {
  return NameStem{folder, part.data(), part.size()};
}

TEST(NameStemTable, KnowsTheLastNumberOfEachFolderAndNamePart) {
  const auto table = std::make_unique<NameStemTable>();
  const std::string a = "Seller_20261218";
  const std::string prefix = "Seller";
  EXPECT_EQ(table->LastNumber(StemOf(2, a)), -1);
  table->Remember(StemOf(2, a), 0);
  table->Remember(StemOf(2, prefix), 7);
  table->Remember(StemOf(6, a), 3);
  table->Remember(StemOf(2, ""), 2);
  EXPECT_EQ(table->LastNumber(StemOf(2, a)), 0);
  table->Remember(StemOf(2, a), 5);
  EXPECT_EQ(table->LastNumber(StemOf(2, a)), 5);
  EXPECT_EQ(table->LastNumber(StemOf(2, prefix)), 7);
  EXPECT_EQ(table->LastNumber(StemOf(6, a)), 3);
  EXPECT_EQ(table->LastNumber(StemOf(2, "")), 2);
  EXPECT_EQ(table->LastNumber(StemOf(4, a)), -1);
  EXPECT_EQ(table->size(), 4);
}

// A table that is full, by its stems or by their text, forgets them all and keeps the new one.
TEST(NameStemTable, StartsAfreshWhenFull) {
  struct Case {
    const char* what;
    std::size_t partLength;
    int fits;  // stems that fit before the table is full
  };
  const Case cases[] = {
      {"stems", 8, NameStemTable::kStemMax},
      {"text", 250, static_cast<int>(NameStemTable::kTextCapacity / 250)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto table = std::make_unique<NameStemTable>();
    auto part = [&c](int i) {
      std::string text = std::to_string(i);
      return text + std::string(c.partLength - text.size(), 'x');
    };
    for (int i = 0; i < c.fits; ++i) {
      table->Remember(StemOf(2, part(i)), i);
    }
    EXPECT_EQ(table->size(), c.fits);
    EXPECT_EQ(table->LastNumber(StemOf(2, part(0))), 0);
    EXPECT_EQ(table->LastNumber(StemOf(2, part(c.fits - 1))), c.fits - 1);
    table->Remember(StemOf(2, part(c.fits)), 1);
    EXPECT_EQ(table->size(), 1);
    EXPECT_EQ(table->LastNumber(StemOf(2, part(c.fits))), 1);
    EXPECT_EQ(table->LastNumber(StemOf(2, part(0))), -1);
  }
}

}  // namespace
}  // namespace finvsort::split
