#include "platform/strings.h"

#include <charconv>

#include <fmt/format.h>

namespace platform {

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string Printable(std::string_view s, LineEnds ends) {
  std::string out;
  out.reserve(s.size());
  auto escape = [&out](std::string_view bytes) {
    for (char b : bytes) out += fmt::format("\\x{:02x}", static_cast<unsigned char>(b));
  };
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      const bool kept = ends == LineEnds::kKeep && (c == '\n' || c == '\t');
      if ((c < 0x20 || c == 0x7f) && !kept) {
        escape(s.substr(i, 1));
      } else {
        out.push_back(s[i]);
      }
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    const std::size_t n = DecodeUTF8(s, i, cp);
    if (n == 0) {
      escape(s.substr(i, 1));
      ++i;
    } else {
      if (cp <= 0x9f) {
        escape(s.substr(i, n));
      } else {
        out.append(s.substr(i, n));
      }
      i += n;
    }
  }
  return out;
}

std::string TrimSpace(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

std::string_view CutUTF8(std::string_view s, std::size_t n) {
  if (s.size() <= n) return s;
  // Step back over continuation bytes so the cut lands before a character.
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

std::size_t DecodeUTF8(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t n;
  std::uint32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool ValidUTF8(std::string_view s) {
  std::uint32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = DecodeUTF8(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string DropInvalidUTF8(std::string_view s) {
  std::string kept;
  std::uint32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = DecodeUTF8(s, i, cp);
    if (n == 0) {
      ++i;
      continue;
    }
    kept.append(s, i, n);
    i += n;
  }
  return kept;
}

}  // namespace platform

namespace platform {
namespace {

// Appends n in decimal.
void AppendDecimal(std::string& out, std::uint64_t n) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out.append(buf, static_cast<std::size_t>(end - buf));
}

// Appends the digits of v / 10^prec with the fraction's trailing zeros
// dropped. A whole number (the pages' durations, rounded to the second)
// needs no formatting of its fraction.
void AppendFixed(std::string& out, std::uint64_t v, int prec) {
  std::uint64_t p = 1;
  for (int i = 0; i < prec; ++i) p *= 10;
  AppendDecimal(out, v / p);
  if (v % p == 0) return;
  std::string frac = fmt::format("{:0{}}", v % p, prec);
  while (frac.back() == '0') frac.pop_back();
  out += '.';
  out += frac;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  const std::int64_t n = d.count();
  if (n == 0) return "0s";
  const bool neg = n < 0;
  const std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string out;
  if (neg) out += '-';
  if (u < 1000) {
    AppendDecimal(out, u);
    out += "ns";
  } else if (u < 1000000) {
    AppendFixed(out, u, 3);
    out += "\xC2\xB5s";
  } else if (u < 1000000000) {
    AppendFixed(out, u, 6);
    out += "ms";
  } else {
    const std::uint64_t h = u / 3600000000000ULL;
    const std::uint64_t m = (u / 60000000000ULL) % 60;
    if (h > 0) {
      AppendDecimal(out, h);
      out += 'h';
    }
    if (h > 0 || m > 0) {
      AppendDecimal(out, m);
      out += 'm';
    }
    AppendFixed(out, u % 60000000000ULL, 9);
    out += 's';
  }
  return out;
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToLowerASCII(c);
  return out;
}

std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToUpperASCII(c);
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLowerASCII(a[i]) != ToLowerASCII(b[i])) return false;
  }
  return true;
}

bool HasPrefixFoldASCII(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFoldASCII(s.substr(0, prefix.size()), prefix);
}

std::string_view WithoutHTTPScheme(std::string_view text) {
  for (std::string_view scheme : {"https://", "http://"}) {
    if (HasPrefixFoldASCII(text, scheme)) return text.substr(scheme.size());
  }
  return text;
}

}  // namespace platform
