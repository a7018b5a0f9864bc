#pragma once
// Letter case beyond ASCII: names that people type (views, pictures, mDNS
// labels) compare and key the same however they were capitalised.
//
// Thread-safety: pure functions.
#include <string>
#include <string_view>

namespace platform {

// s with Unicode case folding applied, for comparing; text that is not UTF-8
// folds its ASCII letters only.
[[nodiscard]] std::string FoldCase(std::string_view s);

// s in lower case, code point by code point; a byte that is not part of a
// UTF-8 character stays as it is.
[[nodiscard]] std::string LowerText(std::string_view s);

}  // namespace platform
