// Templates parsed once: the parser, and the drawing from a View.
#include "internal/ui/render_template.h"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace brivanta::ui {

namespace {

using TplName = Template::Name;

// A piece as parsed, before it is laid out in the Template's nodes.
struct TplNode {
  using Kind = Template::Node::Kind;
  Kind kind = Kind::kText;
  std::string text;            // kText, kNewline; the name of a kInclude
  std::vector<TplName> path;   // a looked-up name split at dots; empty for "."
  bool dot = false;            // the name is "."
  std::size_t end = 0;         // kSection, kInverted: one past the body
  // kText: where in text the last line break of a line without section tags
  // or includes ends, or npos.
  std::size_t lineAt = std::string::npos;
};

constexpr int kMaxIncludeDepth = 64;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// "a.b" as {"a", "b"}; a trailing dot adds no empty name.
std::vector<TplName> splitName(std::string_view name) {
  std::vector<TplName> out;
  while (true) {
    const auto dot = name.find('.');
    const std::string_view part = name.substr(0, dot);
    out.push_back({std::string(part), NameKey::Of(part)});
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
    if (name.empty()) break;
  }
  return out;
}

TplNode namedNode(TplNode::Kind kind, std::string_view name) {
  TplNode n;
  n.kind = kind;
  if (name == ".") n.dot = true;
  else n.path = splitName(name);
  n.text = std::string(name);
  return n;
}

// Where names are looked up: a value and the name it was reached by (a list's
// items keep the list's name), which decides whether a text may be drawn.
struct Place {
  const View* view = nullptr;
  std::string_view name;
};

bool truthy(const View& v) {
  switch (v.kind()) {
    case View::Kind::kFlag:
      return v.flag();
    case View::Kind::kList:
      return !v.items().empty();
    case View::Kind::kText:
    case View::Kind::kRecord:
    case View::Kind::kTrusted:
      return true;
  }
  return true;
}

// Whether a byte needs an entity in HTML text or in a quoted attribute.
constexpr std::array<bool, 256> kEscaped = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("&<>\"'")) t[c] = true;
  return t;
}();

void appendEscaped(std::string& out, std::string_view s) {
  std::size_t from = 0;
  for (std::size_t at = 0; at < s.size(); ++at) {
    const char c = s[at];
    if (!kEscaped[static_cast<unsigned char>(c)]) continue;
    out.append(s.substr(from, at - from));
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += "&apos;"; break;
    }
    from = at + 1;
  }
  out.append(s.substr(from));
}

class Drawing {
  using Node = Template::Node;

 public:
  Drawing(const TemplateSet& set, std::string& out) : set_(set), out_(out), line_(out.size()) {}

  void Run(const View& data, const Template& t) {
    places_.reserve(16);
    places_.push_back({&data, {}});
    run(t, 0, t.nodes().size());
    endLine({});
  }
  [[nodiscard]] bool tooDeep() const { return tooDeep_; }

 private:
  void run(const Template& t, std::size_t from, std::size_t to) {
    const Node* nodes = t.nodes().data();
    const char* text = t.text().data();
    const TplName* names = t.names().data();
    for (std::size_t i = from; i < to && !tooDeep_; ++i) {
      const Node& n = nodes[i];
      switch (n.kind) {
        case Node::Kind::kText:
          out_.append(text + n.textAt, n.textSize);
          // A line without section tags is always kept: it needs no look
          // back when it ends.
          if (n.lineAt != Node::kNoLine) line_ = out_.size() - n.textSize + n.lineAt;
          break;
        case Node::Kind::kNewline:
          endLine({text + n.textAt, n.textSize});
          break;
        case Node::Kind::kValue:
        case Node::Kind::kRaw: {
          const Place p = find(n, names);
          if (p.view) drawText(p, n.kind == Node::Kind::kValue);
          break;
        }
        case Node::Kind::kSection: {
          const Place p = find(n, names);
          if (p.view && truthy(*p.view)) section(t, i + 1, n.end, p);
          i = n.end - 1;
          break;
        }
        case Node::Kind::kInverted: {
          const Place p = find(n, names);
          if (!p.view || !truthy(*p.view)) section(t, i + 1, n.end, p);
          i = n.end - 1;
          break;
        }
        case Node::Kind::kInclude:
          if (const Template* inc = set_.Find({text + n.textAt, n.textSize})) {
            if (++depth_ > kMaxIncludeDepth) {
              tooDeep_ = true;
              return;
            }
            run(*inc, 0, inc->nodes().size());
            --depth_;
          }
          break;
      }
    }
  }

  void section(const Template& t, std::size_t from, std::size_t to, const Place& p) {
    sectionTag_ = true;
    if (p.view && p.view->kind() == View::Kind::kList && !p.view->items().empty()) {
      for (const View& item : p.view->items()) {
        sectionTag_ = true;
        places_.push_back({&item, p.name});
        run(t, from, to);
        places_.pop_back();
        sectionTag_ = true;
      }
      return;
    }
    if (p.view) places_.push_back(p);
    run(t, from, to);
    if (p.view) places_.pop_back();
    sectionTag_ = true;
  }

  void drawText(const Place& p, bool escape) {
    const View& v = *p.view;
    if (v.kind() == View::Kind::kText && p.name.ends_with(kTrustedNameEnd)) return;
    if (v.kind() != View::Kind::kText && v.kind() != View::Kind::kTrusted) return;
    if (escape && !v.plain()) appendEscaped(out_, v.text());
    else out_ += v.text();
  }

  Place find(const Node& n, const TplName* names) const {
    if (n.dot) return places_.back();
    const TplName* first = names + n.pathAt;
    const TplName* last = first + n.pathSize;
    for (auto it = places_.rbegin(); it != places_.rend(); ++it) {
      Place p = *it;
      for (const TplName* name = first; name != last; ++name) {
        p.view = p.view->get(name->key, name->text);
        if (!p.view) break;
        p.name = name->text;
      }
      if (p.view) return p;
    }
    return {};
  }

  // The end of a line: one that held a section tag and otherwise only
  // blanks is taken back, with its line break.
  void endLine(std::string_view lineBreak) {
    bool keep = true;
    if (sectionTag_) {
      keep = false;
      for (std::size_t i = line_; i < out_.size(); ++i) {
        if (out_[i] != ' ' && out_[i] != '\t') {
          keep = true;
          break;
        }
      }
    }
    if (keep) out_ += lineBreak;
    else out_.resize(line_);
    line_ = out_.size();
    sectionTag_ = false;
  }

  const TemplateSet& set_;
  std::string& out_;
  std::vector<Place> places_;
  std::size_t line_;  // where the current line starts in out_
  bool sectionTag_ = false;
  int depth_ = 0;
  bool tooDeep_ = false;
};

// Joins the texts of lines that hold no section tag and no include, with
// their line breaks, into one text each: such a line is always kept, so its
// break needs no look back, and a page draws one copy where it drew a text,
// a break and the look at the line for every line. A break is plain when the
// template's previous break is followed by nothing but texts and values up
// to it, and no section ends in between; the first line of a template is
// never plain, since the one that includes it may have put a section tag on
// it.
void joinPlainLines(std::vector<TplNode>& nodes) {
  const std::size_t n = nodes.size();
  // closes[k]: a section's closing tag stands just before node k.
  std::vector<bool> closes(n + 1, false);
  for (const TplNode& node : nodes) {
    if (node.kind == TplNode::Kind::kSection || node.kind == TplNode::Kind::kInverted) closes[node.end] = true;
  }
  std::vector<bool> plain(n, false);
  bool lineClean = false;  // since the last break: only texts and values, no closing tag
  for (std::size_t i = 0; i < n; ++i) {
    if (closes[i]) lineClean = false;
    switch (nodes[i].kind) {
      case TplNode::Kind::kNewline:
        plain[i] = lineClean;
        lineClean = true;
        break;
      case TplNode::Kind::kText:
      case TplNode::Kind::kValue:
      case TplNode::Kind::kRaw:
        break;
      case TplNode::Kind::kSection:
      case TplNode::Kind::kInverted:
      case TplNode::Kind::kInclude:
        lineClean = false;
        break;
    }
  }
  std::vector<TplNode> out;
  out.reserve(n);
  std::vector<std::size_t> moved(n + 1);  // old index to new
  for (std::size_t i = 0; i < n; ++i) {
    TplNode& node = nodes[i];
    const bool joinable = node.kind == TplNode::Kind::kText || (node.kind == TplNode::Kind::kNewline && plain[i]);
    // Joined onto the text before, unless a closing tag stands between.
    if (joinable && !closes[i] && !out.empty() && out.back().kind == TplNode::Kind::kText && i > 0 &&
        (nodes[i - 1].kind == TplNode::Kind::kText || (nodes[i - 1].kind == TplNode::Kind::kNewline && plain[i - 1]))) {
      moved[i] = out.size() - 1;
      out.back().text += node.text;
      if (node.kind == TplNode::Kind::kNewline) out.back().lineAt = out.back().text.size();
      continue;
    }
    moved[i] = out.size();
    if (joinable && node.kind == TplNode::Kind::kNewline) {
      node.kind = TplNode::Kind::kText;
      node.lineAt = node.text.size();
    }
    out.push_back(std::move(node));
  }
  moved[n] = out.size();
  for (TplNode& node : out) {
    if (node.kind == TplNode::Kind::kSection || node.kind == TplNode::Kind::kInverted) node.end = moved[node.end];
  }
  nodes = std::move(out);
}

}  // namespace

const Template* TemplateSet::Find(std::string_view name) const {
  for (const CompiledFragments* m : {own, shared}) {
    if (!m) continue;
    if (const auto it = m->find(name); it != m->end()) return &it->second;
  }
  return nullptr;
}

platform::Result<Template> Template::Compile(std::string_view text) {
  Template t;
  // Offsets into the text are kept in 32 bits.
  if (text.size() >= Node::kNoLine) return platform::Fail(fmt::format("a template of {} bytes", text.size()));
  std::vector<TplNode> parsed;
  std::vector<std::size_t> open;  // the sections not yet closed
  std::size_t run = 0;            // where the text not yet taken starts
  auto takeText = [&](std::size_t to) {
    if (to > run) {
      TplNode n;
      n.text = std::string(text.substr(run, to - run));
      parsed.push_back(std::move(n));
    }
  };
  std::size_t at = 0;
  while (at < text.size()) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("\r\n") || rest.front() == '\n' || rest.front() == '\r') {
      takeText(at);
      TplNode n;
      n.kind = TplNode::Kind::kNewline;
      n.text = rest.starts_with("\r\n") ? "\r\n" : std::string(1, rest.front());
      at += n.text.size();
      run = at;
      parsed.push_back(std::move(n));
      continue;
    }
    if (!rest.starts_with("{{")) {
      ++at;
      continue;
    }
    takeText(at);
    const std::size_t start = at;
    const bool triple = rest.size() > 2 && rest[2] == '{';
    const std::string_view close = triple ? "}}}" : "}}";
    const std::size_t inside = at + (triple ? 3 : 2);
    const std::size_t end = text.find(close, inside);
    if (end == std::string_view::npos) return platform::Fail(fmt::format("unclosed tag at {}", start));
    const std::string_view contents = trimBlanks(text.substr(inside, end - inside));
    at = end + close.size();
    run = at;
    if (triple) {
      parsed.push_back(namedNode(TplNode::Kind::kRaw, contents));
      continue;
    }
    if (contents.empty()) {
      parsed.push_back(namedNode(TplNode::Kind::kValue, contents));
      continue;
    }
    const std::string_view name = trimBlanks(contents.substr(1));
    switch (contents.front()) {
      case '=':
        return platform::Fail(fmt::format("delimiter change at {}", start));
      case '!':
        break;
      case '#':
      case '^':
        open.push_back(parsed.size());
        parsed.push_back(namedNode(contents.front() == '#' ? TplNode::Kind::kSection : TplNode::Kind::kInverted, name));
        break;
      case '/':
        if (open.empty()) return platform::Fail(fmt::format("unopened section {:?} at {}", name, start));
        if (parsed[open.back()].text != name) {
          return platform::Fail(fmt::format("unclosed section {:?} at {}", parsed[open.back()].text, start));
        }
        parsed[open.back()].end = parsed.size();
        open.pop_back();
        break;
      case '>': {
        TplNode n;
        n.kind = TplNode::Kind::kInclude;
        n.text = std::string(name);
        parsed.push_back(std::move(n));
        break;
      }
      case '&':
        parsed.push_back(namedNode(TplNode::Kind::kRaw, name));
        break;
      default:
        parsed.push_back(namedNode(TplNode::Kind::kValue, contents));
        break;
    }
  }
  takeText(at);
  if (!open.empty()) return platform::Fail(fmt::format("unclosed section {:?}", parsed[open.back()].text));
  joinPlainLines(parsed);
  // Laid out small: each node's text in one string, its names in one list.
  t.nodes_.reserve(parsed.size());
  for (TplNode& pn : parsed) {
    Node n;
    n.kind = pn.kind;
    n.dot = pn.dot;
    n.end = static_cast<std::uint32_t>(pn.end);
    n.lineAt = pn.lineAt == std::string::npos ? Node::kNoLine : static_cast<std::uint32_t>(pn.lineAt);
    n.textAt = static_cast<std::uint32_t>(t.text_.size());
    n.textSize = static_cast<std::uint32_t>(pn.text.size());
    t.text_ += pn.text;
    n.pathAt = static_cast<std::uint32_t>(t.names_.size());
    n.pathSize = static_cast<std::uint32_t>(pn.path.size());
    for (TplName& name : pn.path) t.names_.push_back(std::move(name));
    t.nodes_.push_back(n);
  }
  return t;
}

platform::Result<void> Template::Draw(const TemplateSet& set, const View& data, std::string& out) const {
  const std::size_t had = out.size();
  // Room for as much as the last drawing made, which spares the output its
  // regrowths, each a copy of what is in.
  out.reserve(had + drawn_.load(std::memory_order_relaxed));
  Drawing d(set, out);
  d.Run(data, *this);
  drawn_.store(out.size() - had, std::memory_order_relaxed);
  if (d.tooDeep()) return platform::Fail(fmt::format("includes nest deeper than {}", kMaxIncludeDepth));
  return {};
}

}  // namespace brivanta::ui
