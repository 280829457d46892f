// The message splitter over the shared real sample messages: each output file must hold exactly
// the framed bytes of its message and one CR LF, found here by a plain search of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/name_template.h"
#include "platform/platform.h"
#include "split/message_splitter.h"
#include "support/test_support.h"

namespace finvsort::split {
namespace {

using config::FolderId;

// The source with every comment blanked out, so that the plain searches below skip comments as the
// scanner does while positions stay the same.
std::string BlankComments(std::string text) {
  std::size_t open = 0;
  while ((open = text.find("<!--", open)) != std::string::npos) {
    const std::size_t close = text.find("-->", open + 4);
    const std::size_t end = close == std::string::npos ? text.size() : close + 3;
    for (std::size_t i = open; i < end; ++i) {
      text[i] = ' ';
    }
    open = end;
  }
  return text;
}

bool EndsName(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/';
}

// The first start tag of name at or after from, or npos.
std::size_t FindStartTag(const std::string& text, const std::string& name, std::size_t from) {
  const std::string open = "<" + name;
  for (std::size_t at = text.find(open, from); at != std::string::npos;
       at = text.find(open, at + 1)) {
    if (at + open.size() < text.size() && EndsName(text[at + open.size()])) {
      return at;
    }
  }
  return std::string::npos;
}

// The expected message: from the last declaration before the root start tag through the end tag's
// ">"; empty when the file has no declaration before its root.
std::string ExpectedFrame(const std::string& source) {
  const std::string text = BlankComments(source);
  const std::size_t root = FindStartTag(text, "Finvoice", 0);
  if (root == std::string::npos) {
    return "";
  }
  const std::size_t declaration = text.rfind("<?xml ", root);
  const std::size_t end = text.find("</Finvoice>", root);
  if (declaration == std::string::npos || end == std::string::npos) {
    return "";
  }
  return source.substr(declaration, end + std::strlen("</Finvoice>") - declaration);
}

// The content of the first element at path inside text (two names), without CR and LF.
std::string ElementValue(const std::string& text, const char* outer, const char* inner) {
  const std::size_t outerStart = FindStartTag(text, outer, 0);
  if (outerStart == std::string::npos) {
    return "";
  }
  const std::size_t outerEnd = text.find("</" + std::string(outer) + ">", outerStart);
  const std::size_t innerStart = FindStartTag(text, inner, outerStart);
  if (outerEnd == std::string::npos || innerStart == std::string::npos || innerStart > outerEnd) {
    return "";
  }
  const std::size_t contentStart = text.find('>', innerStart) + 1;
  const std::size_t innerEnd = text.find("</" + std::string(inner) + ">", contentStart);
  if (innerEnd == std::string::npos || innerEnd > outerEnd || text[contentStart - 2] == '/') {
    return "";
  }
  std::string value;
  for (std::size_t i = contentStart; i < innerEnd; ++i) {
    if (text[i] != '\r' && text[i] != '\n') {
      value += text[i];
    }
  }
  return value;
}

// The file name that the default invoice template gives, behind a folder of folderLength bytes.
std::string ExpectedName(const std::string& frame, std::size_t folderLength) {
  const std::string text = BlankComments(frame);
  std::string name = ElementValue(text, "SellerPartyDetails", "SellerOrganisationName") + "_" +
                     ElementValue(text, "InvoiceDetails", "InvoiceDate");
  name.resize(std::min(name.size(), static_cast<std::size_t>(kMessageNameBudget) - folderLength));
  for (char& c : name) {
    const bool keep =
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
    if (!keep) {
      c = '_';
    }
  }
  return name + ".xml";
}

TEST(MessageSplitterSamples, CopiesEverySampleMessageByteForByte) {
  const std::filesystem::path samples = FINVSORT_SAMPLES_DIR;
  if (!std::filesystem::is_directory(samples)) {
    GTEST_SKIP() << "no sample folder at " << samples;
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(samples)) {
    if (entry.path().extension() == ".xml") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  int withMessage = 0;
  int withoutMessage = 0;
  for (const std::filesystem::path& path : files) {
    SCOPED_TRACE(path.filename().string());
    test::CapturedRun captured;
    test::ScopedTempDir out;
    const std::string folderText = out.FolderText();
    for (FolderId folder :
         {FolderId::kFinvoice, FolderId::kFinvoiceack, FolderId::kFinvoiceReceiverInfo}) {
      captured.SetFolderText(folder, folderText);
    }
    ASSERT_TRUE(captured.SetTemplates(test::kSellerAndDate, test::kBuyer));
    captured.config().ChangeIso885915ToIso88591 = 0;

    const std::string source = test::ReadFile(path);
    platform::InputFile file;
    int osError = 0;
    ASSERT_TRUE(file.Open(path.generic_string().c_str(), &osError));
    auto reader = std::make_unique<SourceReader>(file);
    int count = -1;
    ASSERT_EQ(ResultCode::kOk, SplitSourceFile(captured.split(), *reader,
                                               static_cast<Position>(source.size()), count));

    const std::string frame = ExpectedFrame(source);
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(out.path())) {
      written.push_back(entry.path().filename().string());
    }
    if (frame.empty()) {
      ++withoutMessage;
      EXPECT_EQ(0, count);
      EXPECT_TRUE(written.empty());
      continue;
    }
    ++withMessage;
    EXPECT_EQ(1, count);
    ASSERT_EQ(1u, written.size());
    EXPECT_EQ(ExpectedName(frame, folderText.size()), written[0]);
    EXPECT_TRUE(test::ReadFile(out.path() / written[0]) == frame + "\r\n")
        << "the message file differs from the framed bytes";
  }
  EXPECT_GT(withMessage, 0);
  EXPECT_GT(withoutMessage, 0) << "the samples include files without a declaration of their own";
}

}  // namespace
}  // namespace finvsort::split
