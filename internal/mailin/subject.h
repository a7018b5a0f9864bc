#pragma once
// What the receiver reads of a message: its Subject. The header is parsed as
// an Internet message header (field name, colon, value; folded lines joined
// with one blank), and the first Subject field's encoded words ("=?UTF-8?B?
// ...?=", "=?ISO-8859-1?Q?...?=") are decoded into UTF-8.
//
// Pure functions over text: no I/O, no state; fuzzed.
#include <optional>
#include <string>
#include <string_view>

namespace brivanta::mailin {

// The decoded, trimmed Subject of header, the message's header lines each
// ending in CR LF (the empty line that closes a header may be left out).
// Empty when there is no Subject field or the header cannot be parsed: a
// first line that is a continuation, a line without a colon, a field name
// that is empty or holds a character other than printable ASCII (blanks
// before the colon are allowed), or a control character in a value. When
// the Subject's encoded words cannot be decoded (a character set other than
// UTF-8, ISO-8859-1 and US-ASCII), the field is given as it stands.
[[nodiscard]] std::string subject(std::string_view header);

// text with its encoded words decoded; the blanks between two encoded words
// are dropped, and a word that is not well formed is left as it is. Nothing
// when a word names a character set other than UTF-8, ISO-8859-1 or
// US-ASCII (any letter case); US-ASCII bytes above 0x7F become U+FFFD.
[[nodiscard]] std::optional<std::string> decodeWords(std::string_view text);

}  // namespace brivanta::mailin
