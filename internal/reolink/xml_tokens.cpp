/*
 * Splits XML text into tokens that carry byte offsets, and converts character data to and from its
 * escaped form. Next moves a cursor through the document and gives a token, an empty optional at
 * the end, or an error for broken markup. It doesn't check that tags nest or that names match, so
 * callers track depth themselves. decodeCharData runs the same tokenizer over an element's
 * content, and escapeText does the reverse for values to be written.
 */
#include "internal/reolink/xml_tokens.h"

#include <charconv>
#include <cstdint>

#include "platform/strings.h"

namespace brivanta::reolink::detail {

namespace {

using platform::Errorf;
using platform::Fail;
using platform::Result;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes from 0x80 up are accepted undecoded, so names in UTF-8 pass whole.
bool isNameByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '-' || c == '.';
}

// Drops a namespace prefix: "s:Body" gives "Body".
std::string_view localPart(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Expects a code point that xmlAllowed has accepted. For example 0xE9 takes the two-byte form:
// 0xC0 | 3 and 0x80 | 0x29, giving C3 A9.
void appendUTF8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool xmlAllowed(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

}  // namespace

Result<std::optional<Token>> XmlTokenizer::Next() {
  // Comes before the end-of-input test, so a document that ends in "<a/>" still yields its end
  // token.
  if (pending_) {
    Token t = *pending_;
    pending_.reset();
    return t;
  }
  if (pos_ >= doc_.size()) return std::optional<Token>{};
  const std::size_t start = pos_;
  if (doc_[pos_] != '<') {
    const auto lt = doc_.find('<', pos_);
    pos_ = lt == std::string_view::npos ? doc_.size() : lt;
    return Token{TokenKind::kText, {}, start, pos_};
  }
  // The search starts after the opening marker, so the dashes of "<!--" can't be counted as part
  // of the closing "-->".
  auto closeAt = [&](std::string_view terminator, std::size_t from) -> Result<std::optional<Token>> {
    const auto at = doc_.find(terminator, from);
    if (at == std::string_view::npos) return Fail(Errorf("xml: unterminated markup at offset {}", start));
    pos_ = at + terminator.size();
    return Token{TokenKind::kOther, {}, start, pos_};
  };
  const std::string_view rest = doc_.substr(pos_);
  if (rest.starts_with("<?")) return closeAt("?>", pos_ + 2);
  if (rest.starts_with("<!--")) return closeAt("-->", pos_ + 4);
  // Must precede the plain "<!" case, which would end the section at its first ">". The token is
  // marked as text but its range still includes both markers.
  if (rest.starts_with("<![CDATA[")) {
    auto t = closeAt("]]>", pos_ + 9);
    if (t && *t) (*t)->kind = TokenKind::kText;
    return t;
  }
  if (rest.starts_with("<!")) return closeAt(">", pos_ + 2);
  if (rest.starts_with("</")) {
    std::size_t i = pos_ + 2;
    const std::size_t nameStart = i;
    while (i < doc_.size() && isNameByte(doc_[i])) ++i;
    if (i == nameStart) return Fail(Errorf("xml: end tag without a name at offset {}", start));
    const std::string_view name = doc_.substr(nameStart, i - nameStart);
    while (i < doc_.size() && isSpace(doc_[i])) ++i;
    if (i >= doc_.size() || doc_[i] != '>') return Fail(Errorf("xml: broken end tag at offset {}", start));
    pos_ = i + 1;
    return Token{TokenKind::kEnd, localPart(name), start, pos_};
  }
  std::size_t i = pos_ + 1;
  const std::size_t nameStart = i;
  while (i < doc_.size() && isNameByte(doc_[i])) ++i;
  if (i == nameStart) return Fail(Errorf("xml: start tag without a name at offset {}", start));
  const std::string_view name = localPart(doc_.substr(nameStart, i - nameStart));
  // Attributes: skip to the closing '>' outside quoted values.
  char quote = 0;
  for (; i < doc_.size(); ++i) {
    const char c = doc_[i];
    // Inside quotes only the matching quote counts, so a ">" in an attribute value doesn't end the
    // tag.
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '<') {
      return Fail(Errorf("xml: broken start tag at offset {}", start));
    } else if (c == '>') {
      break;
    }
  }
  if (i >= doc_.size()) return Fail(Errorf("xml: unterminated start tag at offset {}", start));
  pos_ = i + 1;
  Token t{TokenKind::kStart, name, start, pos_};
  t.selfClosing = pos_ - start >= 3 && doc_[pos_ - 2] == '/';
  // A zero-length end token right after the tag lets callers that count depth treat "<a/>" like
  // "<a></a>".
  if (t.selfClosing) pending_ = Token{TokenKind::kEnd, name, pos_, pos_, false, true};
  return t;
}

Result<std::string> decodeCharData(std::string_view raw) {
  std::string out;
  XmlTokenizer tok(raw);
  for (;;) {
    auto t = tok.Next();
    if (!t) return Fail(t.error());
    if (!*t) return out;
    const Token& k = **t;
    const std::string_view s = raw.substr(k.begin, k.end - k.begin);
    if (k.kind == TokenKind::kStart || k.kind == TokenKind::kEnd) return Fail(Errorf("xml: element inside text"));
    if (k.kind == TokenKind::kOther) continue;  // comments, processing instructions
    if (s.starts_with("<![CDATA[")) {
      // The opening marker is 9 bytes and the closing one 3, hence 12. Entities are not resolved
      // here, since CDATA is literal.
      out.append(s.substr(9, s.size() - 12));
      continue;
    }
    for (std::size_t i = 0; i < s.size();) {
      if (s[i] != '&') {
        out += s[i++];
        continue;
      }
      const auto semi = s.find(';', i);
      if (semi == std::string_view::npos) return Fail(Errorf("xml: unterminated entity"));
      const std::string_view ent = s.substr(i + 1, semi - i - 1);
      if (ent == "amp") {
        out += '&';
      } else if (ent == "lt") {
        out += '<';
      } else if (ent == "gt") {
        out += '>';
      } else if (ent == "quot") {
        out += '"';
      } else if (ent == "apos") {
        out += '\'';
      } else if (ent.size() >= 2 && ent[0] == '#') {
        std::uint32_t cp = 0;
        // Both "&#65;" and "&#x41;" give "A"; an upper-case "X" is refused as a bad digit.
        const bool hex = ent[1] == 'x';
        const std::string_view digits = ent.substr(hex ? 2 : 1);
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
        // The digits must be used up entirely, so "&#6z;" fails, as do a number too big for 32
        // bits and "&#0;", which XML forbids.
        if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() || !xmlAllowed(cp)) {
          return Fail(Errorf("xml: bad character reference &{};", ent));
        }
        appendUTF8(out, cp);
      } else {
        return Fail(Errorf("xml: unknown entity &{};", ent));
      }
      // Goes past the entity without rescanning its result, so "&amp;lt;" becomes "&lt;" and not
      // "<".
      i = semi + 1;
    }
  }
}

std::string escapeText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = platform::DecodeUTF8(s, i, cp);
    // Zero means no valid sequence starts here. One byte is replaced by U+FFFD and the scan
    // resumes at the next, so bad input can't stall the loop.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    i += n;
    switch (cp) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&#34;"; continue;
      case '\'': out += "&#39;"; continue;
      case '\t': out += "&#x9;"; continue;
      case '\n': out += "&#xA;"; continue;
      // Written as a reference because an XML parser turns a literal carriage return into a line
      // feed.
      case '\r': out += "&#xD;"; continue;
      default: break;
    }
    // Catches characters that are valid UTF-8 but barred from XML even as references, such as
    // 0x01.
    if (!xmlAllowed(cp)) {
      out += "\xEF\xBF\xBD";
      continue;
    }
    // i has already moved past the character, so its bytes start at i - n.
    out.append(s.substr(i - n, n));
  }
  return out;
}

}  // namespace brivanta::reolink::detail
