// Naming templates: element paths joined by plus signs, checked and cut into their paths once.
#pragma once

#include "config/run_config.h"
#include "core/result_code.h"

namespace finvsort::config {

inline constexpr int kTemplatePathMax = 100;  // characters of one element path
inline constexpr int kTemplatePartsMax = 11;  // element paths of one template

// kOk when the text follows the template syntax (the empty text included), else kBadParameter.
// Sets partCount to 0 and changes nothing else. Reports nothing.
[[nodiscard]] ResultCode CheckNameTemplate(int& partCount, const char* text);

// Cuts a checked template in place into its element paths, each ended by a zero, and records where
// each starts. kOk; kBadParameter when a path is over 100 characters, there are over 11 paths or
// none. Reports nothing.
[[nodiscard]] ResultCode SplitNameTemplate(char* text, TemplateParts& parts);

}  // namespace finvsort::config
