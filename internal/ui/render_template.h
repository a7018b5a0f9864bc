#pragma once
// A template parsed once and drawn straight from a View as often as needed.
// Every page draw used to parse its templates again, includes and all, and
// to copy its view model into the template library's own data tree first;
// both cost far more than the drawing itself.
//
// The drawing rules are those the templates were written for (logic-less
// mustache, as kainjow's library draws it, which still checks each template
// when the set is loaded):
// - {{name}} is drawn HTML-escaped, {{{name}}} and {{&name}} as they are;
//   only texts are drawn, and a text member whose name ends in "DataURL" is
//   drawn only when it is a Trusted one.
// - {{#name}}…{{/name}} draws its body once for each item of a list, once
//   for any other value but a false flag or an empty list (missing: never),
//   with that value as the innermost place names are looked up;
//   {{^name}}…{{/name}} draws its body once exactly when the other would not.
// - A name is looked up from the innermost section outwards, in records
//   only; "a.b" walks records from each place in turn; "." is the innermost
//   value itself.
// - {{>name}} draws the fragment of that name from the set the drawing was
//   given (nothing when it has none), in the same places.
// - A line that held a section tag and otherwise only blanks is left out,
//   its line break with it.
// - {{!…}} is a comment; a delimiter change is refused.
//
// Thread-safety: a Template does not change once compiled; any number of
// tasks may draw it at once.
// Lifetime: a TemplateSet borrows its maps, which must outlive its draws.
// Errors: Compile gives the first fault of the text and its byte offset;
// Draw fails only on includes nested more than 64 deep (a fragment that
// includes itself).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ui/render.h"
#include "platform/error.h"

namespace brivanta::ui {

// A text is drawn unescaped only when it is a Trusted one; a plain text under
// a name ending so is not drawn at all.
inline constexpr std::string_view kTrustedNameEnd = "DataURL";

class Template;
using CompiledFragments = std::map<std::string, Template, std::less<>>;

// The fragments an include may name: the page's own, then the shared ones.
struct TemplateSet {
  const CompiledFragments* own = nullptr;
  const CompiledFragments* shared = nullptr;

  // The fragment of that name, or nullptr.
  [[nodiscard]] const Template* Find(std::string_view name) const;
};

class Template {
 public:
  [[nodiscard]] static platform::Result<Template> Compile(std::string_view text);

  // Appends the drawing of the template with data to out.
  [[nodiscard]] platform::Result<void> Draw(const TemplateSet& set, const View& data, std::string& out) const;

  // A looked-up name, one of those a tag's name splits into at dots, with
  // its key.
  struct Name {
    std::string text;
    NameKey key;
  };

  // One parsed piece, small so that a drawing's walk over a template reads
  // few cache lines. A section's body is the nodes after it up to end.
  struct Node {
    enum class Kind : std::uint8_t { kText, kNewline, kValue, kRaw, kSection, kInverted, kInclude };
    static constexpr std::uint32_t kNoLine = UINT32_MAX;
    Kind kind = Kind::kText;
    bool dot = false;             // the name is "."
    std::uint32_t end = 0;        // kSection, kInverted: one past the body
    // kText: where in its text the last line break of a line without section
    // tags or includes ends (the drawing's next line starts there), or kNoLine.
    std::uint32_t lineAt = kNoLine;
    std::uint32_t textAt = 0;     // kText, kNewline, the name of a kInclude: text()[textAt…]
    std::uint32_t textSize = 0;
    std::uint32_t pathAt = 0;     // the looked-up names: names()[pathAt…]
    std::uint32_t pathSize = 0;
  };

  [[nodiscard]] const std::vector<Node>& nodes() const { return nodes_; }
  // The texts the nodes' text fields point into, back to back.
  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] const std::vector<Name>& names() const { return names_; }

  Template() = default;
  Template(Template&& o) noexcept
      : nodes_(std::move(o.nodes_)), text_(std::move(o.text_)), names_(std::move(o.names_)), drawn_(o.drawn_.load()) {}
  Template& operator=(Template&& o) noexcept {
    nodes_ = std::move(o.nodes_);
    text_ = std::move(o.text_);
    names_ = std::move(o.names_);
    drawn_ = o.drawn_.load();
    return *this;
  }

 private:
  std::vector<Node> nodes_;
  std::string text_;
  std::vector<Name> names_;
  // The size of the last drawing, a guess at the next one's.
  mutable std::atomic<std::size_t> drawn_{0};
};

}  // namespace brivanta::ui
