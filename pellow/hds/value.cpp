/*
 * Turns Value trees into the HDS binary form and back. Encoding recurses through put, which
 * chooses a tag by type and size; decoding runs one decoder over the whole input, where any()
 * reads a tag and containers call back into it for their elements. The decoder enters most
 * scalars, texts and data in a table as it goes, and later reference tags point into it by index,
 * so what gets entered and in which order is part of the format. The encoder writes no references.
 * Limits on depth, value count and key bytes bound what an input can cost.
 */
#include "pellow/hds/value.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_set>

#include <fmt/core.h>

#include "platform/strings.h"

namespace pellow::hds {

// Means that the input ended inside a value, as opposed to being malformed, so a caller can tell
// the two apart.
const platform::Error ErrCutShort = platform::Error::Sentinel("hds: value cut short");

namespace {

// Tags of the forms the encoder writes.
constexpr std::uint8_t kTrue = 0x01;
constexpr std::uint8_t kFalse = 0x02;
constexpr std::uint8_t kTerminator = 0x03;
constexpr std::uint8_t kNone = 0x04;
constexpr std::uint8_t kMinusOne = 0x07;
// The number is added to the tag: 0 is 0x08 and 39 is 0x2F, right below kInt8.
constexpr std::uint8_t kSmallInt = 0x08;  // 0 to 39
// The four integer tags must stay consecutive: the decoder gets the byte count as 1 << (tag -
// kInt8), so 0x33 means 8.
constexpr std::uint8_t kInt8 = 0x30;
constexpr std::uint8_t kInt16 = 0x31;
constexpr std::uint8_t kInt32 = 0x32;
constexpr std::uint8_t kInt64 = 0x33;
constexpr std::uint8_t kFloat32 = 0x35;
constexpr std::uint8_t kFloat64 = 0x36;
// The length is added to the tag, so these run from 0x40 to 0x60 and end just before kText.
constexpr std::uint8_t kShortText = 0x40;  // 0 to 32 bytes
constexpr std::uint8_t kText = 0x61;       // 0x61 to 0x64: 1, 2, 4, 8 length bytes
constexpr std::uint8_t kShortData = 0x70;
// 0x91 to 0x94, with 1, 2, 4 or 8 length bytes as for text. The short forms below it end at 0x90.
constexpr std::uint8_t kData = 0x91;
constexpr std::uint8_t kArray = 0xD0;
constexpr std::uint8_t kOpenArray = 0xDF;
constexpr std::uint8_t kDict = 0xE0;
constexpr std::uint8_t kOpenDict = 0xEF;

// The largest list written with its count in the tag, 0xDC for 12. The decoder also takes 0xDD and
// 0xDE, as counts of 13 and 14.
constexpr std::size_t kMaxCountedList = 12;
// 14 gives 0xEE, the last tag before kOpenDict, so a larger count would collide with it.
constexpr std::size_t kMaxCountedDict = 14;
// Containers inside containers. Each level is a few nested calls, so without a limit a short input
// could use up the stack.
constexpr int kMaxDepth = 64;

// The low n bytes of v, lowest first: 0x1234 with n = 2 gives 34 12. Negative numbers arrive as
// two's complement, and cutting off their upper bytes keeps the value as long as it fits n bytes.
void putLE(Bytes& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Picks the shortest form that holds v. For example 39 becomes 2F, 40 becomes 30 28, -1 becomes
// 07, -2 becomes 30 FE and 200 becomes 31 C8 00, since 200 doesn't fit a signed byte.
void putSigned(Bytes& out, std::int64_t v) {
  if (v == -1) {
    out.push_back(kMinusOne);
  } else if (v >= 0 && v <= 39) {
    out.push_back(static_cast<std::uint8_t>(kSmallInt + v));
  } else if (v >= std::numeric_limits<std::int8_t>::min() && v <= std::numeric_limits<std::int8_t>::max()) {
    out.push_back(kInt8);
    putLE(out, static_cast<std::uint64_t>(v), 1);
  } else if (v >= std::numeric_limits<std::int16_t>::min() && v <= std::numeric_limits<std::int16_t>::max()) {
    out.push_back(kInt16);
    putLE(out, static_cast<std::uint64_t>(v), 2);
  } else if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()) {
    out.push_back(kInt32);
    putLE(out, static_cast<std::uint64_t>(v), 4);
  } else {
    out.push_back(kInt64);
    putLE(out, static_cast<std::uint64_t>(v), 8);
  }
}

platform::Result<void> putUnsigned(Bytes& out, std::uint64_t v) {
  // The integer forms are signed, so a number from 2^63 up would be read back as negative.
  if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return platform::Fail(platform::Errorf("hds: {} is out of range", v));
  }
  // Non-negative numbers take the same forms as signed ones.
  putSigned(out, static_cast<std::int64_t>(v));
  return {};
}

// A text or data form: the short tag up to 32 bytes, else a length in 1, 2,
// 4 or 8 bytes after one of four tags.
void putSized(Bytes& out, std::uint8_t shortTag, std::uint8_t longTag, std::span<const std::uint8_t> b) {
  const std::uint64_t n = b.size();
  // Examples for text: 32 bytes take the tag 60 alone, 33 bytes take 61 21, and 300 bytes take 62
  // 2C 01.
  if (n <= 32) {
    out.push_back(static_cast<std::uint8_t>(shortTag + n));
  } else if (n <= 0xFF) {
    out.push_back(longTag);
    putLE(out, n, 1);
  } else if (n <= 0xFFFF) {
    out.push_back(longTag + 1);
    putLE(out, n, 2);
  } else if (n <= 0xFFFFFFFF) {
    out.push_back(longTag + 2);
    putLE(out, n, 4);
  } else {
    out.push_back(longTag + 3);
    putLE(out, n, 8);
  }
  out.insert(out.end(), b.begin(), b.end());
}

void putText(Bytes& out, std::string_view s) {
  putSized(out, kShortText, kText, std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// The name a value's type is shown with in errors.
const char* typeName(const Value& v) {
  return std::visit(
      [](const auto& x) -> const char* {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return "<nil>";
        else if constexpr (std::is_same_v<T, bool>) return "bool";
        else if constexpr (std::is_same_v<T, std::int8_t>) return "int8";
        else if constexpr (std::is_same_v<T, std::int16_t>) return "int16";
        else if constexpr (std::is_same_v<T, std::int32_t>) return "int32";
        else if constexpr (std::is_same_v<T, std::int64_t>) return "int64";
        else if constexpr (std::is_same_v<T, std::uint8_t>) return "uint8";
        else if constexpr (std::is_same_v<T, std::uint16_t>) return "uint16";
        else if constexpr (std::is_same_v<T, std::uint32_t>) return "uint32";
        else if constexpr (std::is_same_v<T, std::uint64_t>) return "uint64";
        else if constexpr (std::is_same_v<T, Int64>) return "hds.Int64";
        else if constexpr (std::is_same_v<T, float>) return "float32";
        else if constexpr (std::is_same_v<T, double>) return "float64";
        else if constexpr (std::is_same_v<T, Shared<std::string>>) return "string";
        else if constexpr (std::is_same_v<T, Shared<Bytes>>) return "[]uint8";
        else if constexpr (std::is_same_v<T, List>) return "[]interface {}";
        else if constexpr (std::is_same_v<T, Dict>) return "map[string]interface {}";
        else if constexpr (std::is_same_v<T, UUID>) return "hds.UUID";
        else return "hds.Date";
      },
      v.Get());
}

// A failure inside a container leaves the bytes written so far in out, so the caller has to drop
// the buffer.
platform::Result<void> put(Bytes& out, const Value& v) {
  return std::visit(
      [&out, &v](const auto& x) -> platform::Result<void> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out.push_back(kNone);
        } else if constexpr (std::is_same_v<T, bool>) {
          // Must be tested before the integer branches: bool is an integral type in C++, and true
          // would go out as the number 1.
          out.push_back(x ? kTrue : kFalse);
        } else if constexpr (std::is_same_v<T, Int64>) {
          // Keeps the full 8 bytes whatever the value, where a plain std::int64_t of 1 shrinks to
          // the single byte 09.
          out.push_back(kInt64);
          putLE(out, static_cast<std::uint64_t>(x.V), 8);
        } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
          putSigned(out, x);
        } else if constexpr (std::is_integral_v<T>) {
          return putUnsigned(out, x);
        } else if constexpr (std::is_same_v<T, float>) {
          out.push_back(kFloat32);
          putLE(out, std::bit_cast<std::uint32_t>(x), 4);
        } else if constexpr (std::is_same_v<T, double>) {
          out.push_back(kFloat64);
          putLE(out, std::bit_cast<std::uint64_t>(x), 8);
        } else if constexpr (std::is_same_v<T, Shared<std::string>>) {
          putText(out, *x);
        } else if constexpr (std::is_same_v<T, Shared<Bytes>>) {
          putSized(out, kShortData, kData, *x);
        } else if constexpr (std::is_same_v<T, List>) {
          // 12 elements go out as DC and the elements; 13 go out as DF, the elements and a closing
          // 03.
          const bool counted = x.size() <= kMaxCountedList;
          out.push_back(counted ? static_cast<std::uint8_t>(kArray + x.size()) : kOpenArray);
          for (const Value& e : x) {
            if (auto r = put(out, e); !r) return r;
          }
          if (!counted) out.push_back(kTerminator);
        } else if constexpr (std::is_same_v<T, Dict>) {
          // A std::map keeps its keys in byte order already.
          const bool counted = x.size() <= kMaxCountedDict;
          out.push_back(counted ? static_cast<std::uint8_t>(kDict + x.size()) : kOpenDict);
          for (const auto& [k, e] : x) {
            putText(out, k);
            // Each level puts its key in front, so the error for a deeply nested value shows the
            // path to it. List positions aren't shown.
            if (auto r = put(out, e); !r) return platform::Fail(platform::Wrapf(r.error(), "{}: {}", k, r.error()));
          }
          if (!counted) out.push_back(kTerminator);
        } else {
          // Reached by UUID and Date, which the decoder can read but put has no form for.
          return platform::Fail(platform::Errorf("hds: can't encode {}", typeName(v)));
        }
        return {};
      },
      v.Get());
}

// One read of any tag: a value, or the terminator that ends an open container.
struct Read {
  Value v;
  // Needed as a flag of its own, because the empty value v holds then is also what a none tag
  // gives.
  bool terminator = false;
};

// Reads one message front to back. Each read checks left() before it moves pos_, so pos_ stays
// within the input. The table belongs to the message, so each one needs a new decoder.
class decoder {
 public:
  explicit decoder(std::span<const std::uint8_t> in) : in_(in) {}

  [[nodiscard]] std::size_t left() const { return in_.size() - pos_; }

  // One value; a terminator here is out of place.
  platform::Result<Value> value() {
    auto r = any();
    if (!r) return platform::Fail(r.error());
    if (r->terminator) return platform::Fail("hds: terminator out of place");
    return std::move(r->v);
  }

 private:
  // Reads one tag and what belongs to it. Booleans, none, -1 and the small integers return a plain
  // Read and never enter the table; the other scalars, text and data go through recorded().
  // Changing that for one form would shift the index of everything entered after it.
  platform::Result<Read> any() {
    if (left() == 0) return platform::Fail(ErrCutShort);
    const std::uint8_t tag = in_[pos_++];
    if (tag == kTerminator) return Read{{}, true};
    // Counts references too, so a short input can't build a huge tree by naming the same entry
    // again and again.
    if (++values_ > kMaxValues) return platform::Fail("hds: too many values");
    if (tag == kTrue || tag == kFalse) return Read{tag == kTrue};
    if (tag == kNone) return Read{};
    if (tag == 0x05) {
      if (left() < 16) return platform::Fail(ErrCutShort);
      UUID u;
      std::memcpy(u.B.data(), in_.data() + pos_, 16);
      pos_ += 16;
      return recorded(u);
    }
    if (tag == 0x06) {
      auto n = uint(8);
      if (!n) return platform::Fail(n.error());
      return recorded(Date{std::bit_cast<double>(*n)});
    }
    if (tag == kMinusOne) return Read{std::int64_t{-1}};
    if (tag >= kSmallInt && tag <= 0x2F) return Read{std::int64_t{tag - kSmallInt}};
    if (tag >= kInt8 && tag <= kInt64) {
      const int n = 1 << (tag - kInt8);
      auto u = uint(n);
      if (!u) return platform::Fail(u.error());
      // Sign-extend from n bytes.
      const int shift = 64 - 8 * n;
      // Moves the value's sign bit to the top and shifts back arithmetically. For the byte FE, n
      // is 1 and shift is 56, which gives -2; with 8 bytes the shift is 0 and nothing changes.
      return recorded(static_cast<std::int64_t>(*u << shift) >> shift);
    }
    if (tag == kFloat32) {
      auto u = uint(4);
      if (!u) return platform::Fail(u.error());
      // Widened to double before it is entered, so 1.5 read as a float32 and again as a float64 is
      // one table entry.
      return recorded(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(*u))));
    }
    if (tag == kFloat64) {
      auto u = uint(8);
      if (!u) return platform::Fail(u.error());
      return recorded(std::bit_cast<double>(*u));
    }
    // The length sits in the tag: 0x45 is a text of 5 bytes.
    if (tag >= kShortText && tag <= 0x60) return text(tag - kShortText);
    if (tag >= kText && tag <= 0x64) {
      auto n = uint(1 << (tag - kText));
      if (!n) return platform::Fail(n.error());
      return text(*n);
    }
    if (tag == 0x6F) {
      const auto* start = in_.data() + pos_;
      // This form has no length; the text runs up to the first zero byte, which is skipped below
      // but isn't part of it.
      const void* z = std::memchr(start, 0, left());
      if (z == nullptr) return platform::Fail(ErrCutShort);
      const auto n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(z) - start);
      std::string s(reinterpret_cast<const char*>(start), n);
      pos_ += n + 1;
      return recorded(std::move(s));
    }
    if (tag >= kShortData && tag <= 0x90) return data(tag - kShortData);
    if (tag >= kData && tag <= 0x94) {
      auto n = uint(1 << (tag - kData));
      if (!n) return platform::Fail(n.error());
      return data(*n);
    }
    // The index sits in the tag, from 0 for 0xA0 to 32 for 0xC0.
    if (tag >= 0xA0 && tag <= 0xC0) return ref(tag - 0xA0);
    if (tag >= 0xC1 && tag <= 0xC4) {
      auto i = uint(tag - 0xC0);
      if (!i) return platform::Fail(i.error());
      return ref(*i);
    }
    if (tag >= kArray && tag <= kOpenDict) return container(tag);
    return platform::Fail(platform::Errorf("hds: unknown tag {:#x}", tag));
  }

  // An n-byte little-endian number.
  platform::Result<std::uint64_t> uint(int n) {
    if (left() < static_cast<std::size_t>(n)) return platform::Fail(ErrCutShort);
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(in_[pos_ + i]) << (8 * i);
    pos_ += n;
    return v;
  }

  platform::Result<Read> text(std::uint64_t n) {
    // Compared before anything is allocated, so a huge length in a short input costs nothing.
    if (left() < n) return platform::Fail(ErrCutShort);
    std::string s(reinterpret_cast<const char*>(in_.data() + pos_), n);
    pos_ += n;
    if (!platform::ValidUTF8(s)) return platform::Fail("hds: text isn't UTF-8");
    return recorded(std::move(s));
  }

  platform::Result<Read> data(std::uint64_t n) {
    if (left() < n) return platform::Fail(ErrCutShort);
    Bytes b(in_.begin() + pos_, in_.begin() + pos_ + n);
    pos_ += n;
    return recorded(std::move(b));
  }

  platform::Result<Read> ref(std::uint64_t i) {
    // Only entries made earlier can be named. Containers never enter the table, so a reference
    // can't lead back to a container it is inside.
    if (i >= table_.size()) return platform::Fail(platform::Errorf("hds: reference {} to {} values", i, table_.size()));
    return Read{table_[i]};
  }

  platform::Result<Read> container(std::uint8_t tag) {
    // Raised before and lowered after each container, on the refusing path too, so depth_ counts
    // the containers open right now, not all of them. The 65th level is refused.
    if (++depth_ > kMaxDepth) {
      --depth_;
      return platform::Fail("hds: nested too deep");
    }
    auto r = tag < kDict ? array(tag) : dict(tag);
    --depth_;
    return r;
  }

  platform::Result<Read> array(std::uint8_t tag) {
    const bool open = tag == kOpenArray;
    const std::size_t n = open ? 0 : tag - kArray;
    List l;
    // An open array ignores n and ends at its terminator. If the terminator never comes, any()
    // fails at the end of the input, so the loop can't run on.
    for (std::size_t i = 0; open || i < n; ++i) {
      auto e = any();
      if (!e) return platform::Fail(e.error());
      if (e->terminator) {
        // A counted array ends by its count, so a terminator inside it is an error and doesn't cut
        // it short.
        if (!open) return platform::Fail("hds: terminator in a counted array");
        break;
      }
      l.push_back(std::move(e->v));
    }
    return Read{std::move(l)};
  }

  platform::Result<Read> dict(std::uint8_t tag) {
    const bool open = tag == kOpenDict;
    const std::size_t n = open ? 0 : tag - kDict;
    Dict d;
    for (std::size_t i = 0; open || i < n; ++i) {
      // Read with any(), so that a key may be a reference, enters the table like other text and
      // can be the terminator of an open dictionary.
      auto k = any();
      if (!k) return platform::Fail(k.error());
      if (k->terminator) {
        if (!open) return platform::Fail("hds: terminator in a counted dictionary");
        break;
      }
      const auto* key = k->v.If<std::string>();
      if (key == nullptr) return platform::Fail(platform::Errorf("hds: dictionary key {}", typeName(k->v)));
      // The map holds its own copy of each key, however often a reference
      // names the same text.
      keyBytes_ += key->size();
      if (keyBytes_ > kMaxKeyBytes) return platform::Fail("hds: dictionary keys too long");
      // Goes through value(), which refuses a terminator: an open dictionary may end before a key
      // but not between a key and its value.
      auto v = value();
      if (!v) return platform::Fail(v.error());
      // For a repeated key the last value wins.
      d.insert_or_assign(*key, std::move(*v));
    }
    return Read{std::move(d)};
  }

  // v, entered in the reference table unless an equal value is there; the
  // table and the value read share text and data.
  Read recorded(Value v) {
    // An equal value gets no second index. After the text "a", the number 300 and "a" again the
    // table holds two entries, and index 1 is 300.
    if (auto k = key(v); !k || seen_.insert(std::move(*k)).second) table_.push_back(v);
    return Read{std::move(v)};
  }

  // The form that tells recorded values apart by type and content; none for
  // a NaN, which equals nothing and so is entered every time.
  static std::optional<std::string> key(const Value& v) {
    std::string k;
    const auto bits = [&k](char type, std::uint64_t b) {
      // The letter in front keeps types apart: an integer and a double with the same 64 bits stay
      // two entries.
      k.push_back(type);
      k.append(reinterpret_cast<const char*>(&b), sizeof b);
    };
    const auto real = [&bits](char type, double d) {
      if (std::isnan(d)) return false;
      // Both zeros get the same bits here, so they share an entry, which holds whichever came
      // first.
      bits(type, d == 0 ? 0 : std::bit_cast<std::uint64_t>(d));  // -0 equals 0
      return true;
    };
    if (const auto* i = v.If<std::int64_t>()) {
      bits('i', static_cast<std::uint64_t>(*i));
    } else if (const auto* d = v.If<double>()) {
      if (!real('f', *d)) return std::nullopt;
    } else if (const auto* t = v.If<Date>()) {
      if (!real('d', t->V)) return std::nullopt;
    } else if (const auto* s = v.If<std::string>()) {
      k = 's' + *s;
    } else if (const auto* b = v.If<Bytes>()) {
      k.push_back('b');
      k.append(b->begin(), b->end());
    } else if (const auto* u = v.If<UUID>()) {
      k.push_back('u');
      k.append(u->B.begin(), u->B.end());
    }
    return k;
  }

  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  // The position in here is the index references use, so entries are only ever added at the end.
  std::vector<Value> table_;
  // The key() forms of what is in the table, for a quick test whether a value is new.
  std::unordered_set<std::string> seen_;
  int depth_ = 0;
  std::size_t values_ = 0;    // values read so far, containers and references included
  std::size_t keyBytes_ = 0;  // bytes of dictionary keys, each time one is entered
};

}  // namespace

// Takes the buffer by value and gives it back with v added. On failure only the error comes back,
// so half-written bytes never reach the caller.
platform::Result<Bytes> appendValue(Bytes dst, const Value& v) {
  if (auto r = put(dst, v); !r) return platform::Fail(r.error());
  return dst;
}

platform::Result<Value> Unmarshal(std::span<const std::uint8_t> in) {
  decoder d(in);
  auto v = d.value();
  if (!v) return v;
  // The input must be exactly one value; bytes after it make the whole input invalid.
  if (d.left() != 0) return platform::Fail(platform::Errorf("hds: {} bytes left over", d.left()));
  return v;
}

}  // namespace pellow::hds
