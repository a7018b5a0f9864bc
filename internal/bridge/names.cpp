// Folder names made from user and driver texts, and the firmware revision.
#include <charconv>

#include <fmt/format.h>

#include "internal/bridge/bridge.h"
#include "internal/bridge/children.h"

namespace brivanta::bridge {
namespace {

// The length of the UTF-8 character at s[i]: 2 to 4 for a well-formed
// multi-byte sequence, otherwise 1 (an ASCII byte or a stray byte, which
// counts as a character of its own).
std::size_t charLen(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = 1;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
  }
  if (i + n > s.size()) return 1;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

// Each character of s through keep: an ASCII byte as given back by keep
// (0 for '-'), every other character one '-'.
template <typename Keep>
std::string mapChars(std::string_view s, Keep keep) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = charLen(s, i);
    const auto c = static_cast<unsigned char>(s[i]);
    const char k = (n == 1 && c < 0x80) ? keep(static_cast<char>(c)) : '\0';
    out.push_back(k == '\0' ? '-' : k);
    i += n;
  }
  return out;
}

bool asciiDigit(char c) { return c >= '0' && c <= '9'; }
bool asciiLower(char c) { return c >= 'a' && c <= 'z'; }
bool asciiUpper(char c) { return c >= 'A' && c <= 'Z'; }

// An integer as Go's scanning verb %d reads it: an optional sign, digits.
bool scanInt(std::string_view& s, long long& out) {
  const char* begin = s.data();
  if (!s.empty() && s[0] == '+') ++begin;
  const auto [end, ec] = std::from_chars(begin, s.data() + s.size(), out);
  if (ec != std::errc()) return false;
  s.remove_prefix(static_cast<std::size_t>(end - s.data()));
  return true;
}

bool scanVersion(std::string_view s, long long (&v)[3]) {
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (s.empty() || s[0] != '.') return false;
      s.remove_prefix(1);
    }
    if (!scanInt(s, v[i])) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path CameraDir(const std::filesystem::path& dir, std::string_view name) {
  return dir / "accessories" / mapChars(name, [](char c) {
           return (asciiDigit(c) || asciiLower(c) || asciiUpper(c) || c == '-') ? c : '\0';
         });
}

std::string safeName(std::string_view name) {
  return mapChars(name, [](char c) -> char {
    if (asciiUpper(c)) return static_cast<char>(c - 'A' + 'a');
    return (asciiDigit(c) || asciiLower(c) || c == '-') ? c : '\0';
  });
}

std::filesystem::path ChildDir(const std::filesystem::path& dir, std::string_view name) {
  return dir / "bridges" / safeName(name);
}

std::string firmware(std::string_view version) {
  long long v[3] = {0, 0, 0};
  if ((version.starts_with("v") && scanVersion(version.substr(1), v)) || scanVersion(version, v)) {
    return fmt::format("{}.{}.{}", v[0], v[1], v[2]);
  }
  return "0.0.1";
}

}  // namespace brivanta::bridge
