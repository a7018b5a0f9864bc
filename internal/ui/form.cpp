// The JSON form engine: the tree of a decoded object with numbers kept as
// their text, its walk by dotted keys, and the drawing and applying of forms.
#include "internal/ui/form.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/duration.h"
#include "platform/json.h"
#include "platform/strings.h"
#include "platform/unicode_space.h"

namespace brivanta::ui {

Node Node::Bool(bool b) {
  Node n;
  n.kind = Kind::kBool;
  n.boolean = b;
  return n;
}

Node Node::Number(std::string text) {
  Node n;
  n.kind = Kind::kNumber;
  n.text = std::move(text);
  return n;
}

Node Node::String(std::string text) {
  Node n;
  n.kind = Kind::kString;
  n.text = std::move(text);
  return n;
}

Node Node::Array(std::vector<Node> items) {
  Node n;
  n.kind = Kind::kArray;
  n.items = std::move(items);
  return n;
}

Node Node::Obj(Object members) {
  Node n;
  n.kind = Kind::kObject;
  n.members = std::move(members);
  return n;
}

namespace {

// Builds the tree from text that the JSON decoder has already accepted, so
// only the shape of each token needs reading here.
class treeReader {
 public:
  explicit treeReader(std::string_view s) : s_(s) {}

  platform::Result<Node> value(int depth) {
    if (depth > kFormMaxDepth) return platform::Fail("json: nested too deeply");
    space();
    if (i_ >= s_.size()) return platform::Fail("json: malformed");
    const char c = s_[i_];
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '"') return Node::String(string());
    if (c == 't' || c == 'f') {
      i_ += c == 't' ? 4 : 5;
      return Node::Bool(c == 't');
    }
    if (c == 'n') {
      i_ += 4;
      return Node{};
    }
    const std::size_t start = i_;
    while (i_ < s_.size() && !delimiter(s_[i_])) ++i_;
    return Node::Number(std::string(s_.substr(start, i_ - start)));
  }

 private:
  static bool delimiter(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == '}' || c == ']';
  }
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  platform::Result<Node> object(int depth) {
    ++i_;
    Object members;
    space();
    while (i_ < s_.size() && s_[i_] == '"') {
      std::string key = string();
      space();
      ++i_;  // ':'
      auto v = value(depth + 1);
      if (!v) return v;
      members.insert_or_assign(std::move(key), std::move(*v));
      space();
      if (i_ < s_.size() && s_[i_] == ',') ++i_;
      space();
    }
    ++i_;  // '}'
    return Node::Obj(std::move(members));
  }

  platform::Result<Node> array(int depth) {
    ++i_;
    std::vector<Node> items;
    space();
    while (i_ < s_.size() && s_[i_] != ']') {
      auto v = value(depth + 1);
      if (!v) return v;
      items.push_back(std::move(*v));
      space();
      if (i_ < s_.size() && s_[i_] == ',') ++i_;
      space();
    }
    ++i_;  // ']'
    return Node::Array(std::move(items));
  }

  unsigned hex4() {
    unsigned v = 0;
    for (int k = 0; k < 4 && i_ < s_.size(); ++k, ++i_) {
      const char c = s_[i_];
      v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
  }

  static void utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // The decoded string that opens at s_[i_]. The decoder has refused lone
  // surrogates and bad UTF-8 already.
  std::string string() {
    std::string out;
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      const char c = s_[i_++];
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i_ >= s_.size()) break;
      const char e = s_[i_++];
      switch (e) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && i_ + 1 < s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
            i_ += 2;
            const std::uint32_t low = hex4();
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          utf8(out, cp);
          break;
        }
        default: out.push_back(e);  // " \ /
      }
    }
    ++i_;
    return out;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// The one trim of the engine: white space as Unicode counts it, at both
// ends.
std::string formTrim(std::string_view s) { return std::string(platform::TrimUnicodeSpace(s)); }

bool formBlank(std::string_view s) { return platform::TrimUnicodeSpace(s).empty(); }

// A value as a text input shows it: a string as it is, a number as written,
// a boolean as a word; an object or an array as compact JSON.
std::string formPrinted(const Node* n) {
  if (n == nullptr) return {};
  switch (n->kind) {
    case Node::Kind::kNull: return {};
    case Node::Kind::kBool: return n->boolean ? "true" : "false";
    case Node::Kind::kNumber:
    case Node::Kind::kString: return n->text;
    case Node::Kind::kArray:
    case Node::Kind::kObject: return marshal(*n);
  }
  return {};
}

// A whole number as typed ("+7" and "007" read as 7), or none.
std::optional<std::int64_t> formWhole(std::string_view t) {
  std::string_view digits = t;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// A finite floating-point number as typed, or none. One too small for a
// double reads as the nearest it holds (0 or a denormal); one too large is
// none.
std::optional<double> formReal(std::string_view t) {
  std::string_view digits = t;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  double v = 0;
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), v, std::chars_format::general);
  if (end != digits.data() + digits.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // from_chars gives no value then; strtod rounds an underflow and gives
    // HUGE_VAL for an overflow, which the check below refuses.
    const std::string text(digits);
    v = std::strtod(text.c_str(), nullptr);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

void formAppend(std::string& out, const Node& n, int depth, int indent) {
  auto newline = [&](int d) {
    if (indent == 0) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(d * indent), ' ');
  };
  switch (n.kind) {
    case Node::Kind::kNull: out += "null"; return;
    case Node::Kind::kBool: out += n.boolean ? "true" : "false"; return;
    case Node::Kind::kNumber: out += n.text; return;
    case Node::Kind::kString: platform::json::AppendQuoted(out, n.text); return;
    case Node::Kind::kArray: {
      if (n.items.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const Node& item : n.items) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        formAppend(out, item, depth + 1, indent);
      }
      newline(depth);
      out.push_back(']');
      return;
    }
    case Node::Kind::kObject: {
      if (n.members.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [k, v] : n.members) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        platform::json::AppendQuoted(out, k);
        out += indent == 0 ? ":" : ": ";
        formAppend(out, v, depth + 1, indent);
      }
      newline(depth);
      out.push_back('}');
      return;
    }
  }
}

const std::string& formFirst(const FormValues& posted, std::string_view name) {
  static const std::string kNone;
  const auto it = posted.find(std::string(name));
  if (it == posted.end() || it->second.empty()) return kNone;
  return it->second.front();
}

std::string formRowName(std::string_view list, std::size_t row, std::string_view key) {
  return fmt::format("l.{}.{}.{}", list, row, key);
}

}  // namespace

bool jsonNumber(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

platform::Result<Object> decodeObject(std::string_view bytes) {
  if (formBlank(bytes)) return Object{};
  // The decoder takes a NUL byte for the end of its input; a JSON text
  // never holds one.
  if (bytes.find('\0') != std::string_view::npos) return platform::Fail("json: invalid character NUL");
  if (!nlohmann::json::accept(bytes)) {
    auto parsed = platform::json::Parse(bytes);
    return platform::Fail(parsed ? platform::Error("json: malformed") : parsed.error());
  }
  treeReader reader(bytes);
  auto v = reader.value(0);
  if (!v) return platform::Fail(v.error());
  if (v->kind == Node::Kind::kNull) return Object{};
  if (v->kind != Node::Kind::kObject) return platform::Fail("json: not an object");
  return std::move(v->members);
}

const Node* lookup(const Object& obj, std::string_view key) {
  const Object* at = &obj;
  while (true) {
    const auto dot = key.find('.');
    const auto it = at->find(key.substr(0, dot));
    if (it == at->end()) return nullptr;
    if (dot == std::string_view::npos) return &it->second;
    if (it->second.kind != Node::Kind::kObject) return nullptr;
    at = &it->second.members;
    key.remove_prefix(dot + 1);
  }
}

void store(Object& obj, std::string_view key, Node value, bool remove) {
  Object* at = &obj;
  while (true) {
    const auto dot = key.find('.');
    const std::string_view part = key.substr(0, dot);
    if (dot == std::string_view::npos) {
      if (remove) {
        if (const auto it = at->find(part); it != at->end()) at->erase(it);
      } else {
        at->insert_or_assign(std::string(part), std::move(value));
      }
      return;
    }
    auto it = at->find(part);
    if (remove) {
      if (it == at->end() || it->second.kind != Node::Kind::kObject) return;
    } else if (it == at->end()) {
      it = at->emplace(std::string(part), Node::Obj({})).first;
    } else if (it->second.kind != Node::Kind::kObject) {
      it->second = Node::Obj({});
    }
    at = &it->second.members;
    key.remove_prefix(dot + 1);
  }
}

formField show(std::string_view name, const Object& obj, const Field& field) {
  formField f;
  f.Field = field;
  f.Name = std::string(name);
  const Node* v = lookup(obj, field.Key);
  if (v != nullptr && v->kind == Node::Kind::kNull) v = nullptr;
  if (field.Kind == "bool") {
    f.Checked = v == nullptr ? field.On : (v->kind == Node::Kind::kBool && v->boolean);
  } else if (field.Kind == "secret") {
    f.Saved = v != nullptr && v->kind == Node::Kind::kString && !v->text.empty();
  } else if (field.Kind == "lines") {
    if (v != nullptr && v->kind == Node::Kind::kArray) {
      for (const Node& item : v->items) {
        if (!f.Value.empty()) f.Value.push_back('\n');
        f.Value += formPrinted(&item);
      }
    }
  } else if (field.Kind == "choice" && v == nullptr) {
    if (!field.Options.empty()) f.Value = field.Options.front().Value;
  } else {
    f.Value = formPrinted(v);
  }
  return f;
}

platform::Result<void> set(Object& obj, const FormValues& posted, std::string_view name, const Field& field) {
  const std::string& raw = formFirst(posted, name);
  if (field.Kind == "bool") {
    const bool on = !raw.empty();
    if (on == field.On) store(obj, field.Key, {}, true);
    else store(obj, field.Key, Node::Bool(on), false);
    return {};
  }
  const std::string t = formTrim(raw);
  if (field.Kind == "choice") {
    for (const Option& o : field.Options) {
      if (o.Value == t) {
        store(obj, field.Key, Node::String(t), false);
        return {};
      }
    }
    return platform::Fail(fmt::format("{}: pick one of its choices", field.Label));
  }
  if (t.empty()) {
    if (field.Kind != "secret") store(obj, field.Key, {}, true);
    return {};
  }
  if (field.Kind == "int") {
    const auto v = formWhole(t);
    if (!v) return platform::Fail(fmt::format("{}: {} isn't a whole number", field.Label, platform::Quote(t)));
    // "+7" or "007" would make the file unreadable; the value is kept instead.
    store(obj, field.Key, Node::Number(jsonNumber(t) ? t : std::to_string(*v)), false);
  } else if (field.Kind == "number") {
    const auto v = formReal(t);
    if (!v) return platform::Fail(fmt::format("{}: {} isn't a number", field.Label, platform::Quote(t)));
    store(obj, field.Key, Node::Number(jsonNumber(t) ? t : platform::json::FormatFloat(*v)), false);
  } else if (field.Kind == "duration") {
    if (!platform::ParseDuration(t)) {
      return platform::Fail(
          fmt::format("{}: {} isn't a duration such as 30m or 1h30m", field.Label, platform::Quote(t)));
    }
    store(obj, field.Key, Node::String(t), false);
  } else if (field.Kind == "lines") {
    std::vector<Node> lines;
    std::string_view rest = t;
    while (true) {
      const auto nl = rest.find('\n');
      std::string line = formTrim(rest.substr(0, nl));
      if (!line.empty()) lines.push_back(Node::String(std::move(line)));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    store(obj, field.Key, Node::Array(std::move(lines)), false);
  } else {
    store(obj, field.Key, Node::String(t), false);
  }
  return {};
}

formView Form::view(const Object& obj) const {
  formView out;
  for (const Field& f : Fields) out.Fields.push_back(show("f." + f.Key, obj, f));
  static const Object kEmpty;
  for (const List& l : Lists) {
    formList fl;
    fl.List = l;
    std::size_t n = 0;
    if (const auto it = obj.find(l.Key); it != obj.end() && it->second.kind == Node::Kind::kArray) {
      for (const Node& item : it->second.items) {
        formRow row;
        row.Index = static_cast<int>(n);
        const Object& from = item.kind == Node::Kind::kObject ? item.members : kEmpty;
        for (const Field& f : l.Fields) row.Fields.push_back(show(formRowName(l.Key, n, f.Key), from, f));
        fl.Rows.push_back(std::move(row));
        ++n;
      }
    }
    formRow fresh;
    fresh.Index = static_cast<int>(n);
    fresh.New = true;
    for (const Field& f : l.Fields) fresh.Fields.push_back(show(formRowName(l.Key, n, f.Key), kEmpty, f));
    fl.Rows.push_back(std::move(fresh));
    out.Lists.push_back(std::move(fl));
  }
  return out;
}

platform::Result<void> Form::apply(Object& obj, const FormValues& posted) const {
  std::optional<platform::Error> first;
  auto keep = [&](platform::Result<void> r) {
    if (!r && !first) first = r.error();
  };
  for (const Field& f : Fields) keep(set(obj, posted, "f." + f.Key, f));
  for (const List& l : Lists) {
    std::vector<Node> old;
    if (const auto it = obj.find(l.Key); it != obj.end() && it->second.kind == Node::Kind::kArray) {
      old = std::move(it->second.items);
    }
    const std::size_t n = old.size();
    std::vector<Node> rows;
    for (std::size_t j = 0; j <= n; ++j) {
      if (!formFirst(posted, formRowName(l.Key, j, "-remove")).empty()) continue;
      Node row = j < n && old[j].kind == Node::Kind::kObject ? std::move(old[j]) : Node::Obj({});
      if (j == n) {
        bool filled = false;
        for (const Field& f : l.Fields) {
          if (f.Kind != "bool" && !formBlank(formFirst(posted, formRowName(l.Key, j, f.Key)))) filled = true;
        }
        if (!filled) continue;
      }
      for (const Field& f : l.Fields) {
        if (auto r = set(row.members, posted, formRowName(l.Key, j, f.Key), f); !r) {
          keep(platform::Fail(platform::Wrapf(r.error(), "{} {}: {}", l.Item, j + 1, r.error().Text())));
        }
      }
      rows.push_back(std::move(row));
    }
    if (rows.empty()) obj.erase(l.Key);
    else obj.insert_or_assign(l.Key, Node::Array(std::move(rows)));
  }
  if (first) return platform::Fail(*first);
  return {};
}

std::string marshalSorted(const Object& obj) {
  // The top level is written here, so the tree needs no copy into a Node.
  if (obj.empty()) return "{}";
  std::string out;
  out.push_back('{');
  bool first = true;
  for (const auto& [k, v] : obj) {
    if (!first) out.push_back(',');
    first = false;
    out += "\n  ";
    platform::json::AppendQuoted(out, k);
    out += ": ";
    formAppend(out, v, 1, 2);
  }
  out += "\n}";
  return out;
}

std::string marshal(const Node& n) {
  std::string out;
  formAppend(out, n, 0, 0);
  return out;
}

namespace {

View formFieldView(const formField& f) {
  const Field& d = f.Field;
  const std::string& k = d.Kind;
  const bool known = k == "int" || k == "number" || k == "duration" || k == "lines" || k == "choice" ||
                     k == "secret" || k == "bool";
  std::vector<View> options;
  for (const Option& o : d.Options) {
    options.push_back(View().Set("Value", o.Value).Set("Label", o.Label).Set("Selected", o.Value == f.Value));
  }
  View v;
  v.Set("Key", d.Key)
      .Set("Label", d.Label)
      .Set("Help", d.Help)
      .Set("HasHelp", !d.Help.empty())
      .Set("Kind", k)
      .Set("Name", f.Name)
      .Set("ID", "in-" + f.Name)
      .Set("Value", f.Value)
      .Set("Checked", f.Checked)
      .Set("Saved", f.Saved)
      .Set("Text", !known || k == "duration")
      .Set("Numeric", k == "int" || k == "number")
      .Set("Lines", k == "lines")
      .Set("Choice", k == "choice")
      .Set("Secret", k == "secret")
      .Set("Bool", k == "bool")
      .Set("Placeholder", f.Saved ? "saved; leave empty to keep it" : "not set")
      .Set("Options", View::List(std::move(options)));
  return v;
}

}  // namespace

View formView::View() const {
  std::vector<ui::View> fields;
  for (const formField& f : Fields) fields.push_back(formFieldView(f));
  std::vector<ui::View> lists;
  for (const formList& l : Lists) {
    std::vector<ui::View> rows;
    for (const formRow& r : l.Rows) {
      std::vector<ui::View> rf;
      for (const formField& f : r.Fields) rf.push_back(formFieldView(f));
      rows.push_back(ui::View()
                         .Set("Index", r.Index)
                         .Set("Number", r.Index + 1)
                         .Set("New", r.New)
                         .Set("Item", l.List.Item)
                         .Set("Remove", formRowName(l.List.Key, static_cast<std::size_t>(r.Index), "-remove"))
                         .Set("Fields", ui::View::List(std::move(rf))));
    }
    lists.push_back(ui::View()
                        .Set("Key", l.List.Key)
                        .Set("Title", l.List.Title)
                        .Set("Item", l.List.Item)
                        .Set("Help", l.List.Help)
                        .Set("HasHelp", !l.List.Help.empty())
                        .Set("Rows", ui::View::List(std::move(rows))));
  }
  ui::View v;
  v.Set("Fields", ui::View::List(std::move(fields))).Set("Lists", ui::View::List(std::move(lists)));
  return v;
}

}  // namespace brivanta::ui
