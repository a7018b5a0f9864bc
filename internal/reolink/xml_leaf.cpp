/*
 * Finds a leaf element by path and reads or replaces its content by byte range. xmlLeaf walks the
 * tokens with a stack of open names; xmlGet decodes the range it returns, and xmlSet splices
 * escaped values into a copy of the document. If one path is missing, xmlSet returns an error and
 * no document.
 */
#include "internal/reolink/xml_leaf.h"

#include <algorithm>
#include <vector>

#include "internal/reolink/xml_tokens.h"
#include "platform/strings.h"

namespace brivanta::reolink::detail {

namespace {

std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

struct edit {
  std::size_t s = 0;
  std::size_t e = 0;
  std::string text;
};

}  // namespace

std::optional<LeafRange> xmlLeaf(std::string_view doc, std::string_view path) {
  const auto names = splitPath(path);
  std::vector<std::string_view> stack;
  std::optional<std::size_t> matchDepth;
  std::size_t start = 0;
  XmlTokenizer tok(doc);
  for (;;) {
    auto t = tok.Next();
    if (!t || !*t) return std::nullopt;
    const Token& k = **t;
    if (k.kind == TokenKind::kStart) {
      stack.push_back(k.name);
      if (matchDepth) return std::nullopt;  // the match has a child element
      // The extra level is the root: "LedState/IRLedBrightness" matches at stack size 3.
      if (stack.size() == names.size() + 1 && stack[0] == "body" &&
          std::equal(names.begin(), names.end(), stack.begin() + 1)) {
        if (k.selfClosing) return std::nullopt;
        matchDepth = stack.size();
        start = k.end;
      }
    } else if (k.kind == TokenKind::kEnd) {
      // A child would already have ended the search, so this end tag closes the match.
      if (matchDepth && stack.size() == *matchDepth) return LeafRange{start, k.begin};
      if (!stack.empty()) stack.pop_back();
    }
  }
}

std::optional<std::string> xmlGet(std::string_view doc, std::string_view path) {
  auto leaf = xmlLeaf(doc, path);
  if (!leaf) return std::nullopt;
  auto text = decodeCharData(doc.substr(leaf->start, leaf->end - leaf->start));
  if (!text) return std::nullopt;
  return platform::TrimSpace(*text);
}

platform::Result<std::string> xmlSet(std::string_view doc, const std::map<std::string, std::string>& changes) {
  std::vector<edit> edits;
  for (const auto& [path, value] : changes) {
    auto leaf = xmlLeaf(doc, path);
    if (!leaf) return platform::Fail(platform::Errorf("reolink: the camera's settings have no {}", path));
    edits.push_back({leaf->start, leaf->end, escapeText(value)});
  }
  // Applied from the back, because the offsets refer to the original text: replacing 2 bytes by 3
  // at offset 40 would shift an edit at 90 but not one at 10. The map's order is by path, not by
  // position.
  std::sort(edits.begin(), edits.end(), [](const edit& a, const edit& b) { return a.s > b.s; });
  std::string out(doc);
  for (const edit& e : edits) out = out.substr(0, e.s) + e.text + out.substr(e.e);
  return out;
}

}  // namespace brivanta::reolink::detail
