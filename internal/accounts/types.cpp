/*
 * Matches a JSON key against lower-case ASCII text in one pass over the UTF-8 bytes, allocating
 * nothing.
 */
#include "internal/accounts/types.h"

#include <nlohmann/json.hpp>


namespace brivanta::accounts {

// Only s is folded, so an upper-case letter in key matches nothing; i counts bytes of s, three for
// a Kelvin sign.
bool EqualFold(std::string_view key, std::string_view s) {
  std::size_t i = 0;
  for (const char want : key) {
    if (i >= s.size()) return false;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
      if (lower != want) return false;
      ++i;
    } else if (s.substr(i, 3) == "\xE2\x84\xAA" && want == 'k') {  // KELVIN SIGN
      i += 3;
    } else if (s.substr(i, 2) == "\xC5\xBF" && want == 's') {  // LATIN SMALL LETTER LONG S
      i += 2;
    } else {
      return false;
    }
  }
  return i == s.size();
}

}  // namespace brivanta::accounts
