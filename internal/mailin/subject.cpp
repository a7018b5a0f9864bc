/*
 * Reads the Subject out of a raw message header and turns its encoded words into UTF-8. subject
 * cuts the header into fields and hands the first Subject's value to decodeWords. There NextWord
 * finds a candidate by shape alone, its B or Q encoding is undone into bytes, and AppendCharset
 * converts those to UTF-8. Two kinds of failure part ways: a candidate that does not decode stays
 * as text, while an unknown character set gives up the whole result.
 */
#include "internal/mailin/subject.h"

#include <cstdint>
#include <vector>

#include "platform/json.h"
#include "platform/strings.h"

namespace brivanta::mailin {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A byte a field's value may hold: anything but the control characters
// (the tab aside).
bool ValueByte(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The "Q" encoding: "_" is a blank, "=XX" a byte in hex, printable ASCII
// itself.
std::optional<std::string> DecodeQ(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      out.push_back(' ');
    } else if (c == '=') {
      // Both digits must lie inside the text: in "a=F" the "=" is at 1 and 1 + 2 reaches the size
      // 3, so the word is rejected before s[i + 2] is read.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "=DF" gives 13 * 16 + 15 = 223, the byte 0xDF, still in the word's own character set.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if ((c >= ' ' && c <= '~') || c == '\t') {
      out.push_back(c);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> DecodeB(std::string_view s) {
  auto bytes = platform::json::FromBase64(s);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// Encodes cp in one to three bytes, so cp must not exceed 0xFFFF; AppendCharset passes at most
// 0xFFFD. For 0xFC the two-byte branch gives 0xC0 | 3 and 0x80 | 0x3C, that is C3 BC.
void AppendUTF8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Appends bytes of charset as UTF-8; false for a character set not known.
bool AppendCharset(std::string& out, std::string_view charset, std::string_view bytes) {
  if (platform::EqualFoldASCII(charset, "utf-8")) {
    out += bytes;
    return true;
  }
  const bool latin1 = platform::EqualFoldASCII(charset, "iso-8859-1");
  if (!latin1 && !platform::EqualFoldASCII(charset, "us-ascii")) return false;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    // In ISO-8859-1 a byte's value is its code point, so no table is needed.
    AppendUTF8(out, b < 0x80 || latin1 ? b : 0xFFFD);
  }
  return true;
}

// The views point into the searched text, so a Word is good only as long as that text lives.
struct Word {
  std::size_t start = 0, end = 0;  // of "=?" and past "?="
  std::string_view charset;
  char encoding = 0;
  std::string_view text;
};

// The next thing shaped like an encoded word at or after from.
std::optional<Word> NextWord(std::string_view s, std::size_t from) {
  const auto start = s.find("=?", from);
  if (start == std::string_view::npos) return std::nullopt;
  // In "=?UTF-8?Q?ok?=" start is 0, the charset ends at 7, the encoding is at 8, the text runs
  // from 10 to 12 and end is 14.
  Word w;
  w.start = start;
  std::size_t at = start + 2;
  const auto q = s.find('?', at);
  if (q == std::string_view::npos) return std::nullopt;
  w.charset = s.substr(at, q - at);
  at = q + 1;
  // An encoding letter, "?", then at least the closing "?=".
  if (s.size() < at + 4) return std::nullopt;
  w.encoding = s[at];
  if (s[at + 1] != '?') return std::nullopt;
  at += 2;
  const auto close = s.find("?=", at);
  if (close == std::string_view::npos) return std::nullopt;
  w.text = s.substr(at, close - at);
  w.end = close + 2;
  return w;
}

}  // namespace

std::optional<std::string> decodeWords(std::string_view text) {
  std::string out;
  std::size_t done = 0;         // text before this is in out
  bool after_word = false;      // out ends with a decoded word
  std::size_t from = 0;
  for (;;) {
    const auto w = NextWord(text, from);
    if (!w) break;
    std::optional<std::string> bytes;
    if (w->encoding == 'B' || w->encoding == 'b') bytes = DecodeB(w->text);
    else if (w->encoding == 'Q' || w->encoding == 'q') bytes = DecodeQ(w->text);
    if (!bytes) {
      // Not a word after all: its "=?" stays text, and the search goes on
      // behind it.
      from = w->start + 2;
      // done does not move, so the skipped characters are still copied later, as part of between
      // or by the last append.
      after_word = false;
      continue;
    }
    const std::string_view between = text.substr(done, w->start - done);
    const bool only_blanks = between.find_first_not_of(" \t\r\n") == std::string_view::npos;
    if (!(after_word && only_blanks)) out += between;
    if (!AppendCharset(out, w->charset, *bytes)) return std::nullopt;
    done = from = w->end;
    after_word = true;
  }
  out += text.substr(done);
  return out;
}

std::string subject(std::string_view header) {
  struct Field {
    std::string name;
    std::string value;
  };
  std::vector<Field> fields;
  bool first = true;
  while (!header.empty()) {
    const auto lf = header.find('\n');
    // Without a line feed lf is npos and substr takes all that is left, so a last line needs no
    // line end.
    std::string_view line = header.substr(0, lf);
    header = lf == std::string_view::npos ? std::string_view() : header.substr(lf + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.empty()) break;  // the end of the header
    for (const char c : line) {
      if (!ValueByte(static_cast<unsigned char>(c))) return "";
    }
    if (IsBlank(line.front())) {
      if (first) return "";
      const std::string_view more = TrimBlanks(line);
      if (!more.empty()) {
        // first is still true until a line has got past the continuation check, and such a line
        // either returns or stores a field, so fields.back() exists here.
        std::string& v = fields.back().value;
        if (!v.empty()) v.push_back(' ');
        v += more;
      }
      continue;
    }
    first = false;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return "";
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
    if (name.empty()) return "";
    for (const char c : name) {
      if (c <= ' ' || c > '~') return "";
    }
    fields.push_back({std::string(name), std::string(TrimBlanks(line.substr(colon + 1)))});
  }
  // Every header line has been parsed by now, so a broken line after the Subject also gives an
  // empty result.
  for (const Field& f : fields) {
    if (!platform::EqualFoldASCII(f.name, "Subject")) continue;
    auto decoded = decodeWords(f.value);
    return platform::TrimSpace(decoded ? *decoded : f.value);
  }
  return "";
}

}  // namespace brivanta::mailin
