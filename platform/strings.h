#pragma once
// Small text helpers shared by the program's messages.
//
// Thread-safety: the functions keep no state.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// s in double quotes with Go-style escapes (\" \\ \n \r \t, \xNN for other
// control bytes), as messages show a value the user typed.
[[nodiscard]] std::string Quote(std::string_view s);

// Whether Printable keeps line ends and tabs (text laid out in lines) or
// escapes them too (a name, one log line).
enum class LineEnds { kEscape, kKeep };

// s as it may reach a terminal or the log: every control byte (C0, DEL, and
// the C1 characters U+0080 to U+009F) and every byte that starts no
// well-formed UTF-8 character written as \xNN, the rest as it is, so a
// device's, cloud's or server's text can't retitle, ring, clear or forge the
// lines of the terminal or the log that shows it.
[[nodiscard]] std::string Printable(std::string_view s, LineEnds ends = LineEnds::kEscape);

// s without the white space around it.
[[nodiscard]] std::string TrimSpace(std::string_view s);

// s cut to at most n bytes without splitting a UTF-8 character.
[[nodiscard]] std::string_view CutUTF8(std::string_view s, std::size_t n);

// Decodes the UTF-8 character that starts at s[i] into cp: its length in
// bytes, or 0 when it is not well formed (a stray or missing continuation
// byte, an overlong form, a surrogate, past U+10FFFF, or cut off by the end).
// Requires: i < s.size().
[[nodiscard]] std::size_t DecodeUTF8(std::string_view s, std::size_t i, std::uint32_t& cp);

// Whether all of s is well-formed UTF-8.
[[nodiscard]] bool ValidUTF8(std::string_view s);

// s with every byte that starts no well-formed UTF-8 character (as
// DecodeUTF8 reads them) dropped; the characters around it are kept whole.
[[nodiscard]] std::string DropInvalidUTF8(std::string_view s);

// ASCII case mapping, for the protocol keys, header names and host names that
// compare without case; other bytes (UTF-8 included) are left as they are.
[[nodiscard]] constexpr char ToLowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
[[nodiscard]] constexpr char ToUpperASCII(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
[[nodiscard]] std::string ToLowerASCII(std::string_view s);
[[nodiscard]] std::string ToUpperASCII(std::string_view s);
// a and b equal when ASCII letters are compared without case.
[[nodiscard]] bool EqualFoldASCII(std::string_view a, std::string_view b);
// s starts with prefix, ASCII letters compared without case.
[[nodiscard]] bool HasPrefixFoldASCII(std::string_view s, std::string_view prefix);
// text without a leading "https://" or "http://" in any letter case (an
// address pasted from a browser).
[[nodiscard]] std::string_view WithoutHTTPScheme(std::string_view text);

}  // namespace platform

#include <chrono>

namespace platform {

// A duration the way the log shows it: "30s", "1m30s", "2h0m0s", "1.5s",
// "250ms", "0s".
[[nodiscard]] std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace platform
