/*
 * Splits JSON text into views of its parts and rewrites its layout without building a document.
 * RawMembers and RawElements first let Open check the whole text and the kind of its outer value,
 * then step through it with the Skip functions, which rely on that check and test only bounds.
 * Compact and Indent are single passes that check nothing; Indent expects what Compact gives.
 */
#include "platform/json_raw.h"

#include <nlohmann/json.hpp>

#include "platform/json.h"

namespace platform::json {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t SkipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && IsSpace(s[i])) ++i;
  return i;
}

// The end of the string token that opens at s[i] (a '"').
std::size_t SkipString(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// The end of the value that starts at s[i]; the text was checked before, so
// only the bounds need care here.
std::size_t SkipValue(std::string_view s, std::size_t i) {
  if (i >= s.size()) return s.size();
  if (s[i] == '"') return SkipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    // One counter serves both bracket kinds, since checked text pairs them properly.
    int depth = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '"') {
        // Strings are jumped whole; the brackets in "}]" would otherwise end the value early.
        i = SkipString(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return s.size();
  }
  while (i < s.size() && !IsSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

// Gives the index just past the opening bracket. Accept builds nothing, so a full Parse is paid
// for only on failure, to get its message; "json: malformed" covers the case where Parse finds no
// fault.
Result<std::size_t> Open(std::string_view text, char open, const char* kind) {
  if (!Accept(text)) {
    auto r = Parse(text);
    return Fail(r ? Error("json: malformed") : r.error());
  }
  const std::size_t i = SkipSpace(text, 0);
  if (i >= text.size() || text[i] != open) return Fail(Errorf("json: not {}", kind));
  return i + 1;
}

}  // namespace

Result<std::vector<RawMember>> RawMembers(std::string_view text) {
  auto start = Open(text, '{', "an object");
  if (!start) return Fail(start.error());
  std::vector<RawMember> out;
  std::size_t i = SkipSpace(text, *start);
  // Ends at the closing brace. In {"a" : 1} the key runs from 1 to 4, the colon is at 5 and the
  // value is the view from 7 to 8.
  while (i < text.size() && text[i] == '"') {
    const std::size_t key_end = SkipString(text, i);
    RawMember m;
    // Parsing the token, quotes included, decodes its escapes; only the key is copied, while the
    // value stays a view into text.
    m.key = nlohmann::json::parse(text.substr(i, key_end - i), nullptr, false).get<std::string>();
    i = SkipSpace(text, key_end) + 1;  // past ':'
    i = SkipSpace(text, i);
    const std::size_t end = SkipValue(text, i);
    m.value = text.substr(i, end - i);
    out.push_back(std::move(m));
    i = SkipSpace(text, end);
    if (i < text.size() && text[i] == ',') i = SkipSpace(text, i + 1);
  }
  return out;
}

Result<std::vector<std::string_view>> RawElements(std::string_view text) {
  auto start = Open(text, '[', "an array");
  if (!start) return Fail(start.error());
  std::vector<std::string_view> out;
  std::size_t i = SkipSpace(text, *start);
  while (i < text.size() && text[i] != ']') {
    const std::size_t end = SkipValue(text, i);
    out.push_back(text.substr(i, end - i));
    i = SkipSpace(text, end);
    if (i < text.size() && text[i] == ',') i = SkipSpace(text, i + 1);
  }
  return out;
}

std::string Compact(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_string = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (!in_string) {
      if (IsSpace(c)) continue;
      if (c == '"') in_string = true;
      out.push_back(c);
      continue;
    }
    switch (c) {
      case '\\':
        out.push_back(c);
        // Copies the escaped byte together with its backslash, so an escaped quote cannot clear
        // in_string.
        if (i + 1 < s.size()) out.push_back(s[++i]);
        break;
      case '"':
        in_string = false;
        out.push_back(c);
        break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      case '\xE2':
        if (i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
          out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          // Two here and one from the loop pass the three bytes of the separator.
          i += 2;
          break;
        }
        out.push_back(c);
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string Indent(std::string_view s, int indent) {
  std::string out;
  out.reserve(s.size() * 2);
  int depth = 0;
  // Set after an opening bracket: the line break waits for the next character, so that "{}" and
  // "[]" stay closed up.
  bool need_indent = false;
  auto newline = [&] {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(indent * depth), ' ');
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (need_indent && c != ']' && c != '}') {
      need_indent = false;
      ++depth;
      newline();
    }
    switch (c) {
      case '"': {
        const std::size_t end = SkipString(s, i);
        out.append(s.substr(i, end - i));
        // The loop's own ++i then lands on the byte after the string.
        i = end - 1;
        break;
      }
      case '{':
      case '[':
        out.push_back(c);
        need_indent = true;
        break;
      case ',':
        out.push_back(c);
        newline();
        break;
      case ':':
        out += ": ";
        break;
      case '}':
      case ']':
        // depth rises only when a first member appears, so an empty container must not lower it.
        // For [1] with indent 2, '1' raises depth to 1 and ']' brings it back to 0 before its
        // line.
        if (need_indent) {
          need_indent = false;
        } else {
          --depth;
          newline();
        }
        out.push_back(c);
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace platform::json
