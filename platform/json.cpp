/*
 * Writes JSON values as text and reads text back into nlohmann's values. Both Marshal overloads
 * give an empty string to the recursive Write, which appends to it and calls AppendQuoted,
 * FormatFloat and Base64 for the leaves. The parse functions share ParseWith, which runs
 * nlohmann's SAX parser into a FaultDom; its DepthLimit base stops the parse past kMaxDepth, and
 * FaultDom words the error. Accept applies the same depth limit without building a value. No state
 * outlives a call.
 */
#include "platform/json.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/strings.h"

namespace platform::json {
namespace {

// Appends v to out, one recursion per nesting level. depth is the level v itself stands at: its
// members go on lines of depth + 1 and its closing bracket returns to depth.
template <typename J>
void Write(std::string& out, const J& v, int indent, int depth) {
  // With indent 2, newline(3) appends a line end and six blanks.
  auto newline = [&](int d) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(indent * d), ' ');
  };
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      return;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.template get<std::int64_t>());
      return;
    // Kept apart from the signed case because values above the int64 maximum, such as
    // 18446744073709551615, fit only here.
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.template get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      out += FormatFloat(v.template get<double>());
      return;
    case nlohmann::json::value_t::string:
      AppendQuoted(out, v.template get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::binary: {
      const auto& bin = v.get_binary();
      // JSON has no byte type, so the bytes become a base64 string and read back as a string.
      AppendQuoted(out, Base64(std::span<const std::uint8_t>(bin.data(), bin.size())));
      return;
    }
    case nlohmann::json::value_t::array: {
      // Returning early keeps "[]" on one line; the code below would put a line end between the
      // brackets in the indented form.
      if (v.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        if (indent > 0) newline(depth + 1);
        Write(out, e, indent, depth + 1);
      }
      if (indent > 0) newline(depth);
      out.push_back(']');
      return;
    }
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        if (indent > 0) newline(depth + 1);
        AppendQuoted(out, it.key());
        out += indent > 0 ? ": " : ":";
        Write(out, it.value(), indent, depth + 1);
      }
      if (indent > 0) newline(depth);
      out.push_back('}');
      return;
    }
  }
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// Bytes below 0x80 are handled one at a time; from 0x80 on, a whole UTF-8 sequence is decoded
// first, so that damaged bytes can be told from text.
void AppendQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<':
        case '>':
        case '&':
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    std::uint32_t cp;
    // Only the sequence's length n matters here; the code point is not used.
    const std::size_t n = DecodeUTF8(s, i, cp);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    const std::string_view seq = s.substr(i, n);
    if (seq == "\xE2\x80\xA8") {
      out += "\\u2028";
    } else if (seq == "\xE2\x80\xA9") {
      out += "\\u2029";
    } else {
      out.append(seq);
    }
    i += n;
  }
  out.push_back('"');
}

std::string FormatFloat(double f) {
  // JSON has no text for NaN or the infinities.
  if (std::isnan(f) || std::isinf(f)) return "null";
  const double a = std::fabs(f);
  // Enough for both forms because fixed notation stops below 1e21; 1e300 written that way would
  // need 301 digits.
  char buf[64];
  // Without the test for zero, 0 would count as below 1e-6 and come out as "0e+00".
  const bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, f, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (exp) {
    // "1e-07" reads "1e-7", as the shortest form has no exponent padding.
    const auto e = s.find('e');
    // In "1e-07" e is 1 and four characters run from the 'e' to the end, so the '0' at index 3
    // goes. "1e-10" has '1' there and stays.
    if (e != std::string::npos && e + 3 < s.size() + 1 && s[e + 2] == '0' && s.size() - e == 4) s.erase(e + 2, 1);
  }
  return s;
}

std::string Marshal(const Json& v, int indent) {
  std::string out;
  Write(out, v, indent, 0);
  return out;
}

std::string Marshal(const OrderedJson& v, int indent) {
  std::string out;
  Write(out, v, indent, 0);
  return out;
}

namespace {

// The offset of the bracket that opens the first object or array nested
// deeper than kMaxDepth; the text before it is known to be good JSON.
std::size_t DeepAt(std::string_view text) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // Steps over a whole string, escapes included, so that brackets inside it do not count.
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

// Stops the parse at the first object or array nested deeper than
// kMaxDepth: what reads the value afterwards (the writer, the destructor of
// a caller's tree) must not meet depth it can't bound.
template <typename Base>
class DepthLimit : public Base {
 public:
  using Base::Base;

  // enter() comes first: a container past the limit never reaches the base handler, and returning
  // false makes the parser stop.
  bool start_object(std::size_t n) { return enter() && Base::start_object(n); }
  bool start_array(std::size_t n) { return enter() && Base::start_array(n); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }

  [[nodiscard]] bool TooDeep() const { return tooDeep_; }

 private:
  bool enter() {
    // The container at level 64 still passes; the one at level 65 sets tooDeep_, which tells this
    // stop from a syntax fault.
    if (++depth_ <= kMaxDepth) return true;
    tooDeep_ = true;
    return false;
  }

  int depth_ = 0;
  bool tooDeep_ = false;
};

// The DOM builder of nlohmann's parser, keeping what its first fault says
// with the text the parser last read left out: a truncated or damaged reply
// would otherwise carry part of a token or password into the error, and
// from there into the log.
template <typename J>
class FaultDom : public DepthLimit<nlohmann::detail::json_sax_dom_parser<J>> {
  using Base = DepthLimit<nlohmann::detail::json_sax_dom_parser<J>>;

 public:
  explicit FaultDom(J& root) : Base(root, /*allow_exceptions=*/false) {}

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& last_read, const Exception& ex) {
    if (!fault_) fault_ = Describe(position, ex.id, ex.what());
    return Base::parse_error(position, last_read, ex);
  }

  // "json: offset N: <what went wrong>"; N counts the bytes before the one
  // the parser stopped at (the input's length when it ran out).
  [[nodiscard]] Error Fault(std::string_view text) const {
    // The depth stop raises no parse_error, so fault_ is empty then and the offset has to be found
    // by scanning the text again.
    if (Base::TooDeep()) return Errorf("json: offset {}: nested too deep", DeepAt(text));
    return Error(fault_.value_or("json: malformed"));
  }

 private:
  static std::string Describe(std::size_t position, int id, std::string_view what) {
    // position counts the byte the parser stopped at: 14 becomes offset 13, and 0 stays 0 instead
    // of wrapping round.
    const std::size_t offset = position > 0 ? position - 1 : 0;
    // The number is quoted in the out-of-range message (406) itself.
    if (id == 406) return fmt::format("json: offset {}: number out of range", offset);
    // "[json.exception.parse_error.101] parse error at line 1, column 14:
    // syntax error while parsing value - invalid string: missing closing
    // quote; last read: '<text>'; expected ...": what comes before the text
    // read is the parser's own wording.
    constexpr std::string_view kSyntax = ": syntax error ";
    const std::size_t at = what.find(kSyntax);
    if (id != 101 || at == std::string_view::npos) return fmt::format("json: offset {}: malformed", offset);
    std::string_view kind = what.substr(at + 2);
    // When the marker is absent, find gives npos and the whole wording is kept.
    kind = kind.substr(0, kind.find("; last read: "));
    return fmt::format("json: offset {}: {}", offset, kind);
  }

  std::optional<std::string> fault_;
};

// whole says whether anything but white space after the value is a fault; ParseFirst passes false.
// dom writes into root by reference, so root must be declared before it and outlive the parse.
template <typename J>
Result<J> ParseWith(std::string_view text, bool whole) {
  J root;
  FaultDom<J> dom(root);
  if (!J::sax_parse(text, &dom, J::input_format_t::json, whole) || root.is_discarded()) return Fail(dom.Fault(text));
  return root;
}

}  // namespace

bool Accept(std::string_view text) {
  DepthLimit<nlohmann::detail::json_sax_acceptor<Json>> sax;
  return Json::sax_parse(text, &sax);
}

Result<Json> Parse(std::string_view text) { return ParseWith<Json>(text, true); }

Result<OrderedJson> ParseOrdered(std::string_view text) { return ParseWith<OrderedJson>(text, true); }

Result<Json> ParseFirst(std::string_view text) { return ParseWith<Json>(text, false); }

namespace {

template <typename J>
const J* FindIn(const J& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  // Runs only after the exact lookup failed. If several keys differ from key in letter case alone,
  // the first in iteration order wins: sorted order for Json, the stored order for OrderedJson.
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (EqualFoldASCII(it.key(), key)) return &*it;
  }
  return nullptr;
}

}  // namespace

const Json* Find(const Json& obj, std::string_view key) { return FindIn(obj, key); }
const OrderedJson* Find(const OrderedJson& obj, std::string_view key) { return FindIn(obj, key); }

std::string Base64(std::span<const std::uint8_t> b) {
  std::string out;
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((b.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    const std::uint32_t v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
    out.push_back(kB64[v >> 18]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
    out.push_back(kB64[v & 63]);
  }
  // One or two bytes are left over. The single byte 0x4D gives indexes 19 and 16, hence "TQ=="; a
  // second byte would fill the third character and leave one '='.
  if (i < b.size()) {
    std::uint32_t v = b[i] << 16;
    if (i + 1 < b.size()) v |= b[i + 1] << 8;
    out.push_back(kB64[v >> 18]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(i + 1 < b.size() ? kB64[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Result<std::vector<std::uint8_t>> FromBase64(std::string_view text) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<std::uint8_t> out;
  // Line breaks are skipped, as standard decoders do.
  std::string s;
  for (char c : text) {
    if (c != '\r' && c != '\n') s.push_back(c);
  }
  // Points at the start of the incomplete group: 6 characters give 6 / 4 * 4 = 4.
  if (s.size() % 4 != 0) return Fail(Errorf("illegal base64 data at input byte {}", s.size() / 4 * 4));
  for (std::size_t i = 0; i < s.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s[i + k];
      // Padding counts only in the last two places of the last group. Elsewhere '=' falls through
      // to val, which gives -1 and so the error.
      if (c == '=' && i + 4 == s.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      v[k] = val(c);
      // The test on pad refuses a letter after padding, as in "TQ=A".
      if (v[k] < 0 || pad > 0) return Fail(Errorf("illegal base64 data at input byte {}", i + k));
    }
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    // "TQ==" has pad 2 and yields one byte; a group with one '=' yields two.
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

}  // namespace platform::json
