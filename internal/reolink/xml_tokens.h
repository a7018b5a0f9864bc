#pragma once
// A small XML tokenizer that reports each token with its byte offsets, which
// the leaf editing of camera documents needs and ordinary XML parsers do not
// give. It checks only what it must to find tokens: end tags are not matched
// against start tags, and the document need not have one root.
//
// Thread-safety: one task per tokenizer.
// Lifetime: the document must outlive the tokenizer and every token's name.
// Errors: Next gives "xml: ..." with the byte offset for a broken token; the
// end of the document is no token (nothing), not an error.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace brivanta::reolink::detail {

enum class TokenKind { kStart, kEnd, kText, kOther };

struct Token {
  TokenKind kind = TokenKind::kOther;
  std::string_view name;   // local part of an element's name
  std::size_t begin = 0;   // offset of the token's first byte
  std::size_t end = 0;     // offset just after it
  bool selfClosing = false;  // a start tag written "<x/>"; an end token follows at its end
  bool synthetic = false;    // the end token that follows a self-closing start
};

class XmlTokenizer {
 public:
  explicit XmlTokenizer(std::string_view doc) : doc_(doc) {}
  // The next token, nothing at the end, or an error for broken XML.
  [[nodiscard]] platform::Result<std::optional<Token>> Next();

 private:
  std::string_view doc_;
  std::size_t pos_ = 0;
  std::optional<Token> pending_;  // the end token of a self-closing start
};

// Decodes raw element content as character data: entities resolved, CDATA
// sections kept, comments and processing instructions dropped. Fails on an
// unknown or malformed entity, a stray "<" or a nested element.
[[nodiscard]] platform::Result<std::string> decodeCharData(std::string_view raw);

// Escapes text as XML character data (& < > " ' tab LF CR as references),
// with every byte sequence that is not valid UTF-8, or a character XML does
// not allow, replaced by U+FFFD.
[[nodiscard]] std::string escapeText(std::string_view s);

}  // namespace brivanta::reolink::detail
