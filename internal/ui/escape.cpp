// Escaping for the places a value lands in a page, beyond the templates' own
// HTML escaping.
#include <fmt/format.h>

#include <cmath>

#include "internal/ui/render.h"
#include "platform/strings.h"

namespace brivanta::ui {

namespace {

// Spelled out as ASCII ranges, so the result doesn't depend on the locale as isalnum would.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Works on unsigned bytes, so UTF-8 text gives two digits a byte: "é" becomes "%C3%A9". A literal
// plus is written "%2B", which keeps it apart from a space written as "+".
std::string percent(std::string_view s, bool plus) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (plus && c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string pathEscape(std::string_view segment) { return percent(segment, false); }

std::string queryEscape(std::string_view value) { return percent(value, true); }

// Decodes once, so "%2541" gives "%41". A malformed escape is copied as it stands, and a plus
// stays a plus.
std::string pathUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must exist: a "%4" at the end is copied.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string safeURL(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= ' ' || c == 127 || c == '\\' || c == '"' || c == '\'' || c == '<' || c == '>') return "#";
  }
  // Two leading slashes would name another host, so only a single one passes as a local path.
  if (!url.empty() && url.front() == '/' && url.rfind("//", 0) != 0) return std::string(url);
  for (std::string_view scheme : {"https://", "http://"}) {
    if (url.size() > scheme.size() && platform::HasPrefixFoldASCII(url, scheme)) return std::string(url);
  }
  return "#";
}

std::string svgNumber(double v) {
  if (!std::isfinite(v)) return "0";
  // Two decimals always leave a point, which stops the trimming below: "100.00" becomes "100", not
  // "1".
  std::string s = fmt::format("{:.2f}", v);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  // -0.001 is first written as "-0.00".
  if (s == "-0") s = "0";
  return s;
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace brivanta::ui
