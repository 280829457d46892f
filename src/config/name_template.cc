// Naming templates. The check is one left-to-right pass through a small state machine that refuses
// at the first place where the syntax cannot go on; the split then only has to find the ends.
#include "config/name_template.h"

#include "core/text_rules.h"

namespace finvsort::config {
namespace {

// Every byte without a meaning in the syntax is a name character, letters above 127 included.
bool IsNameChar(char c) {
  return c != '\0' && c != '+' && !IsBlankInLine(c) && !IsSeparator(c);
}
bool EndsPath(char c) {
  return c == '\0' || c == '+' || IsBlankInLine(c);
}

enum class CheckState {
  kPathStart,       // an element path must begin: a name character
  kAfterSeparator,  // a name must begin: a name character
  kInName,          // a name goes on, or a separator, the end, a plus sign or blanks follow
  kBeforePlus,      // blanks after a path: more blanks or a plus sign
  kAfterPlus,       // blanks after a plus sign: more blanks or a name character
};

}  // namespace

ResultCode CheckNameTemplate(int& partCount, const char* text) {
  partCount = 0;
  if (text[0] == '\0') {
    return ResultCode::kOk;  // the empty template; the split refuses it
  }
  CheckState state = CheckState::kPathStart;
  for (const char* c = text;; ++c) {
    switch (state) {
    case CheckState::kPathStart:
    case CheckState::kAfterSeparator:
      if (!IsNameChar(*c)) {
        return ResultCode::kBadParameter;
      }
      state = CheckState::kInName;
      break;
    case CheckState::kInName:
      if (*c == '\0') {
        return ResultCode::kOk;
      }
      if (IsSeparator(*c)) {
        state = CheckState::kAfterSeparator;
      } else if (*c == '+') {
        state = CheckState::kAfterPlus;
      } else if (IsBlankInLine(*c)) {
        state = CheckState::kBeforePlus;
      }
      break;
    case CheckState::kBeforePlus:
      if (*c == '+') {
        state = CheckState::kAfterPlus;
      } else if (!IsBlankInLine(*c)) {
        return ResultCode::kBadParameter;
      }
      break;
    case CheckState::kAfterPlus:
      if (IsNameChar(*c)) {
        state = CheckState::kInName;
      } else if (!IsBlankInLine(*c)) {
        return ResultCode::kBadParameter;
      }
      break;
    }
  }
}

ResultCode SplitNameTemplate(char* text, TemplateParts& parts) {
  parts.count = 0;
  int position = 0;
  for (;;) {
    while (text[position] == '+' || IsBlankInLine(text[position])) {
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
      return ResultCode::kBadParameter;
    }
    parts.starts[parts.count++] = start;
    if (text[position] != '\0') {
      text[position++] = '\0';
    }
  }
  return parts.count >= 1 ? ResultCode::kOk : ResultCode::kBadParameter;
}

}  // namespace finvsort::config
