// Naming templates. The check is one left-to-right pass through a small state machine that refuses
// at the first place where the syntax cannot go on; the split then only has to find the ends.
#include "folders/name_template.h"

namespace finvsort::folders {
namespace {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}
bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
// Every byte without a meaning in the syntax is a name character, letters above 127 included.
bool IsNameChar(char c) {
  return c != '\0' && c != '+' && !IsBlank(c) && !IsSeparator(c);
}
bool EndsPath(char c) {
  return c == '\0' || c == '+' || IsBlank(c);
}

enum class CheckState {
  kPathStart,       // an element path must begin: a name character
  kAfterSeparator,  // a name must begin: a name character
  kInName,          // a name goes on, or a separator, the end, a plus sign or blanks follow
  kBeforePlus,      // blanks after a path: more blanks or a plus sign
  kAfterPlus,       // blanks after a plus sign: more blanks or a name character
};

}  // namespace

run::ResultCode CheckNameTemplate(int& partCount, const char* text) {
  partCount = 0;
  if (text[0] == '\0') {
    return run::ResultCode::kOk;  // the empty template; the split refuses it
  }
  CheckState state = CheckState::kPathStart;
  for (const char* c = text;; ++c) {
    switch (state) {
    case CheckState::kPathStart:
    case CheckState::kAfterSeparator:
      if (!IsNameChar(*c)) {
        return run::ResultCode::kBadParameter;
      }
      state = CheckState::kInName;
      break;
    case CheckState::kInName:
      if (*c == '\0') {
        return run::ResultCode::kOk;
      }
      if (IsSeparator(*c)) {
        state = CheckState::kAfterSeparator;
      } else if (*c == '+') {
        state = CheckState::kAfterPlus;
      } else if (IsBlank(*c)) {
        state = CheckState::kBeforePlus;
      }
      break;
    case CheckState::kBeforePlus:
      if (*c == '+') {
        state = CheckState::kAfterPlus;
      } else if (!IsBlank(*c)) {
        return run::ResultCode::kBadParameter;
      }
      break;
    case CheckState::kAfterPlus:
      if (IsNameChar(*c)) {
        state = CheckState::kInName;
      } else if (!IsBlank(*c)) {
        return run::ResultCode::kBadParameter;
      }
      break;
    }
  }
}

run::ResultCode SplitNameTemplate(char* text, run::TemplateParts& parts) {
  parts.count = 0;
  int position = 0;
  for (;;) {
    while (text[position] == '+' || IsBlank(text[position])) {
      ++position;
    }
    if (text[position] == '\0') {
      break;
    }
    const int start = position;
    while (!EndsPath(text[position])) {
      ++position;
    }
    if (position - start > kTemplatePathMax || parts.count == kTemplatePartsMax) {
      return run::ResultCode::kBadParameter;
    }
    parts.starts[parts.count++] = start;
    if (text[position] != '\0') {
      text[position++] = '\0';
    }
  }
  return parts.count >= 1 ? run::ResultCode::kOk : run::ResultCode::kBadParameter;
}

}  // namespace finvsort::folders
