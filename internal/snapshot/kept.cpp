/*
 * Decides whether a relative path may go into a snapshot, by running it through tests of length,
 * encoding, forbidden characters, shape, components and excluded places. The device name test can
 * be switched off, which lets the directory walk tell a path refused for that reason alone from
 * one refused anyway. Case folding is shared with the check for paths that differ only in case.
 * Nothing here touches the file system or keeps state.
 */
#include "internal/snapshot/kept.h"

#include <utf8proc.h>

#include <array>
#include <cstdlib>

#include "internal/snapshot/root.h"
#include "platform/strings.h"
#include "platform/unicode_case.h"

namespace brivanta::snapshot {

namespace {

// Three components of 255 bytes and two slashes make 767.
constexpr std::size_t kMaxPath = 767;
constexpr std::size_t kMaxComponent = 255;

bool ValidUTF8(std::string_view s) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t c = 0;
    // The call returns the bytes consumed, or a negative number for a bad sequence. Stopping at
    // zero as well rules out an endless loop.
    const utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
    if (n <= 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

bool GoodComponent(std::string_view c, ReservedTest test) {
  if (c.empty() || c.size() > kMaxComponent) return false;
  // front and back need a non-empty text, which the line above ensures. Windows drops trailing
  // dots and blanks, so "a." and "a" would collide there.
  if (c.front() == '.' || c.back() == '.' || c.back() == ' ') return false;
  for (char ch : c) {
    // Where char is signed, bytes of non-ASCII letters are negative and would wrongly count as
    // control characters without the cast.
    const auto b = static_cast<unsigned char>(ch);
    if (b < 32 || b == 127) return false;
  }
  return test == ReservedTest::kOff || !reserved(c);
}

// The four-component pairing files: bridge/accessories/NAME/hap.json and the
// like.
bool PairingFile(const std::vector<std::string>& parts) {
  // Reads parts[3], so the caller must have made sure of four parts. The comparison is exact:
  // "Bridge" doesn't match.
  return parts[0] == "bridge" && (parts[1] == "accessories" || parts[1] == "bridges") &&
         (parts[3] == "hap.json" || parts[3] == "bridge.json");
}

}  // namespace

std::string Fold(std::string_view s) { return platform::FoldCase(s); }

bool EqualFold(std::string_view a, std::string_view b) { return a == b || Fold(a) == Fold(b); }

bool reserved(std::string_view component) {
  // Windows ignores what follows the first dot, so "prn.txt.json" is tested as "PRN".
  std::string base(component.substr(0, component.find('.')));
  for (char& ch : base) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  static constexpr std::array<std::string_view, 7> kNames = {"CON", "PRN", "AUX", "NUL", "CLOCK$", "CONIN$", "CONOUT$"};
  for (std::string_view n : kNames) {
    if (base == n) return true;
  }
  if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) return false;
  const std::string_view digit = std::string_view(base).substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  // The superscript digits take two bytes each in UTF-8, so they are compared as texts. "COM10"
  // leaves "10", which matches neither form.
  return digit == "\u00b9" || digit == "\u00b2" || digit == "\u00b3";
}

bool kept(std::string_view rel, ReservedTest test) {
  if (rel.empty() || rel.size() > kMaxPath || !ValidUTF8(rel)) return false;
  // The length is given because the list contains a NUL, where a plain literal would end.
  if (rel.find_first_of(std::string_view("\\:\0<>\"|?*", 9)) != std::string_view::npos) return false;
  const auto parts = SplitPath(rel);  // empty for "/x", "a//b", "a/", "./x", "a/../b"
  if (parts.empty()) return false;
  if (parts.size() > 4 || (parts.size() == 4 && !PairingFile(parts))) return false;
  for (const std::string& p : parts) {
    if (!GoodComponent(p, test)) return false;
  }
  // Only the first part is compared, so a deeper folder called "restore" is allowed. ui.json below
  // is likewise excluded only at the top.
  if (EqualFold(parts[0], "restore") || EqualFold(parts[0], "before-restore")) return false;
  if (EqualFold(rel, "ui.json")) return false;
  return rel.ends_with(".json");
}

}  // namespace brivanta::snapshot
