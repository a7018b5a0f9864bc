#pragma once
// A small element tree read from a camera document: names, the text directly
// inside each element, and children in order. Attributes are not kept.
//
// Thread-safety: values.
// Errors: parseTree gives "xml: ..." for broken XML, a mismatched end tag or
// a document without an element; what follows the root element is ignored.
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace brivanta::reolink::detail {

struct Node {
  std::string name;  // local part
  std::string text;  // character data directly inside, entities resolved
  std::vector<Node> children;

  // The first child with this name, or null.
  [[nodiscard]] const Node* child(std::string_view n) const;
};

[[nodiscard]] platform::Result<Node> parseTree(std::string_view doc);

}  // namespace brivanta::reolink::detail
