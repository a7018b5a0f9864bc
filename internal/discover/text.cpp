/*
 * Walks UTF-8 text one code point at a time with utf8proc, to change its case, compare it without
 * case, count it or cut it. The three loops share one rule: a byte that does not decode is taken
 * alone, so each pass moves forward by at least one byte and the loop ends.
 */
#include "internal/discover/text.h"

#include <utf8proc.h>

namespace brivanta::discover {
namespace {

template <typename F>
std::string mapRunes(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      cp = 0xFFFD;
      n = 1;
    } else {
      cp = f(cp);
    }
    utf8proc_uint8_t enc[4];
    const utf8proc_ssize_t m = utf8proc_encode_char(cp, enc);
    out.append(reinterpret_cast<const char*>(enc), static_cast<std::size_t>(m));
    p += n;
    left -= n;
  }
  return out;
}

}  // namespace

std::string upper(std::string_view s) { return mapRunes(s, utf8proc_toupper); }
std::string lower(std::string_view s) { return mapRunes(s, utf8proc_tolower); }

bool sameFold(std::string_view a, std::string_view b) {
  // Mapping up and then down joins letters that share a capital: ς and σ both become Σ and then σ,
  // while lower case alone would keep them apart.
  return a == b || lower(upper(a)) == lower(upper(b));
}

std::size_t runeCount(std::string_view s) {
  std::size_t n = 0;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t k = utf8proc_iterate(p, left, &cp);
    if (k <= 0) k = 1;
    p += k;
    left -= k;
    ++n;
  }
  return n;
}

std::string_view firstRunes(std::string_view s, std::size_t n) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  std::size_t used = 0;
  for (std::size_t i = 0; i < n && left > 0; ++i) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t k = utf8proc_iterate(p, left, &cp);
    if (k <= 0) k = 1;
    p += k;
    left -= k;
    used += static_cast<std::size_t>(k);
  }
  // The view points into s and lives no longer than its bytes; an n beyond the text gives all of
  // s.
  return s.substr(0, used);
}

}  // namespace brivanta::discover
