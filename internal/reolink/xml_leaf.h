#pragma once
// Leaf access inside a camera document: a path such as
// "LedState/IRLedBrightness" names an element below the document's root
// "body" element. A document is changed leaf by leaf, every other byte kept,
// because the camera wants back exactly what it sent.
//
// Thread-safety: pure functions.
// Errors: xmlSet gives "reolink: the camera's settings have no %s" for a
// path that is not a leaf of the document.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace brivanta::reolink::detail {

struct LeafRange {
  std::size_t start = 0;  // just after the start tag
  std::size_t end = 0;    // just before the end tag
};

// The first element at the path with no child element; nothing when there is
// none, when it is written as one self-closing tag, or the XML breaks first.
[[nodiscard]] std::optional<LeafRange> xmlLeaf(std::string_view doc, std::string_view path);
// The leaf's text, entities resolved, trimmed.
[[nodiscard]] std::optional<std::string> xmlGet(std::string_view doc, std::string_view path);
// The document with each leaf's content replaced by its escaped value.
[[nodiscard]] platform::Result<std::string> xmlSet(std::string_view doc,
                                                   const std::map<std::string, std::string>& changes);

}  // namespace brivanta::reolink::detail
