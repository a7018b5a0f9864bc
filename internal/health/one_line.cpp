#include "internal/health/one_line.h"

namespace brivanta::health {
namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the white-space character at the start of s, or 0. Covers the
// ASCII spaces and the other characters Unicode calls White_Space, so a text
// that a device sent with no-break or ideographic spaces folds the same way.
std::size_t spaceAt(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  switch (b(0)) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
      return 1;
    case 0xC2:  // U+0085 next line, U+00A0 no-break space
      return s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
    case 0xE1:  // U+1680 ogham space mark
      return s.size() >= 3 && b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;
    case 0xE2:
      if (s.size() < 3) return 0;
      // U+2000..U+200A, U+2028, U+2029, U+202F
      if (b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) {
        return 3;
      }
      // U+205F medium mathematical space
      if (b(1) == 0x81 && b(2) == 0x9F) return 3;
      return 0;
    case 0xE3:  // U+3000 ideographic space
      return s.size() >= 3 && b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;
    default:
      return 0;
  }
}

// The byte length a UTF-8 lead byte announces; 1 for anything else.
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  return 1;
}

// The largest cut at or below max that does not split a UTF-8 character.
// Stray continuation bytes of malformed text are characters of their own, so
// the cut only moves back over the tail of a sequence whose lead is in reach.
std::size_t characterCut(std::string_view s, std::size_t max) {
  if (max >= s.size() || !isContinuation(static_cast<unsigned char>(s[max]))) return max;
  std::size_t i = max;
  while (i > 0 && max - i < 3 && isContinuation(static_cast<unsigned char>(s[i]))) --i;
  const auto lead = static_cast<unsigned char>(s[i]);
  if (!isContinuation(lead) && i + sequenceLength(lead) > max) return i;
  return max;
}

}  // namespace

std::string oneLine(std::string_view s) {
  std::string out;
  out.reserve(s.size() < kOneLineMax ? s.size() : kOneLineMax + 3);
  bool gap = false;
  std::size_t i = 0;
  while (i < s.size()) {
    if (std::size_t n = spaceAt(s.substr(i)); n > 0) {
      gap = !out.empty();
      i += n;
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    out.push_back(s[i]);
    ++i;
  }
  if (out.size() > kOneLineMax) {
    out.resize(characterCut(out, kOneLineMax));
    out += "\u2026";
  }
  return out;
}

}  // namespace brivanta::health
