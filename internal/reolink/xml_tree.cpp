/*
 * Builds the element tree in one pass over the tokens, with a stack of open elements in place of
 * recursion. A start tag pushes a node, text is added to the top node, and an end tag pops its
 * node and moves it into its parent. The end tag that empties the stack ends the parse.
 */
#include "internal/reolink/xml_tree.h"

#include "internal/reolink/xml_tokens.h"

namespace brivanta::reolink::detail {

namespace {
// Counts open elements, root included: the 64th nested start tag is accepted, the 65th fails.
constexpr std::size_t kMaxDepth = 64;
}

const Node* Node::child(std::string_view n) const {
  for (const Node& c : children) {
    if (c.name == n) return &c;
  }
  return nullptr;
}

platform::Result<Node> parseTree(std::string_view doc) {
  XmlTokenizer tok(doc);
  std::vector<Node> stack;
  for (;;) {
    auto t = tok.Next();
    if (!t) return platform::Fail(t.error());
    if (!*t) return platform::Fail(platform::Errorf("xml: {}", stack.empty() ? "no element" : "unexpected end"));
    const Token& k = **t;
    switch (k.kind) {
      case TokenKind::kStart:
        if (stack.size() >= kMaxDepth) return platform::Fail(platform::Errorf("xml: nested too deep"));
        stack.push_back(Node{std::string(k.name), {}, {}});
        break;
      case TokenKind::kEnd: {
        // For "<a></b>" the top of the stack is "a" and the end tag's name "b", so parsing fails
        // at the offset of "</b>".
        if (stack.empty() || stack.back().name != k.name) {
          return platform::Fail(platform::Errorf("xml: unexpected end tag at offset {}", k.begin));
        }
        Node done = std::move(stack.back());
        stack.pop_back();
        if (stack.empty()) return done;
        stack.back().children.push_back(std::move(done));
        break;
      }
      case TokenKind::kText: {
        if (stack.empty()) break;
        auto s = decodeCharData(doc.substr(k.begin, k.end - k.begin));
        if (!s) return platform::Fail(s.error());
        // Appended, since a child can split the text: "x<b/>y" inside one element gives "xy".
        stack.back().text += *s;
        break;
      }
      case TokenKind::kOther:
        break;
    }
  }
}

}  // namespace brivanta::reolink::detail
