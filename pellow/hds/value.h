#pragma once
// The value model of the HomeKit Data Stream and its tagged binary form.
// Every data stream message is two such values, a header dictionary and a
// message dictionary; appendValue writes the compact forms the accessory
// needs, Unmarshal reads every form a controller may send, back-references
// to earlier values of the same input included.
//
//   auto b = appendValue({}, Dict{{"id", 5}});   // E1 42 69 64 0D
//   auto v = Unmarshal(*b);                       // the dictionary again
//
// The decoder produces none, bool, std::int64_t (every integer form),
// double (both float forms), text, Bytes, List, Dict, UUID and Date. The
// encoder also takes the other integer widths, float and Int64, and refuses
// UUID and Date.
//
// Thread-safety: plain values; the functions keep no state between calls.
// Errors: ErrCutShort when the input ends inside a value; every other failure
// is a plain error with its own text ("hds: unknown tag 0x34", ...).
#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/error.h"

namespace pellow::hds {

extern const platform::Error ErrCutShort;  // "hds: value cut short"

using Bytes = std::vector<std::uint8_t>;

// A signed 64-bit integer the encoder always writes in the 8-byte form.
struct Int64 {
  std::int64_t V = 0;
  friend bool operator==(const Int64&, const Int64&) = default;
};

// 16 bytes as they stand on the wire; produced only by the decoder.
struct UUID {
  std::array<std::uint8_t, 16> B{};
  friend bool operator==(const UUID&, const UUID&) = default;
};

// A 64-bit float date; produced only by the decoder.
struct Date {
  double V = 0;
  friend bool operator==(const Date&, const Date&) = default;
};

// A text or byte list held immutable and shared: copies of a Value, and every
// back-reference the decoder meets, point at the same bytes.
template <typename T>
class Shared {
 public:
  explicit Shared(T v) : p_(std::make_shared<const T>(std::move(v))) {}
  [[nodiscard]] const T& operator*() const { return *p_; }
  [[nodiscard]] const T* operator->() const { return p_.get(); }
  friend bool operator==(const Shared& a, const Shared& b) { return a.p_ == b.p_ || *a.p_ == *b.p_; }

 private:
  std::shared_ptr<const T> p_;
};

class Value;
using List = std::vector<Value>;
using Dict = std::map<std::string, Value>;

class Value {
  template <typename T>
  static constexpr bool kShared = std::is_same_v<T, std::string> || std::is_same_v<T, Bytes>;

 public:
  using Kind = std::variant<std::monostate, bool, std::int8_t, std::int16_t, std::int32_t, std::int64_t,
                            std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, Int64, float, double,
                            Shared<std::string>, Shared<Bytes>, List, Dict, UUID, Date>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  // Any integer type, kept at its width and signedness.
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Value(T i) : v_(widen(i)) {}
  Value(Int64 i) : v_(i) {}
  Value(float f) : v_(f) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(Shared(std::move(s))) {}
  Value(std::string_view s) : v_(Shared(std::string(s))) {}
  Value(const char* s) : v_(Shared(std::string(s))) {}
  Value(Bytes b) : v_(Shared(std::move(b))) {}
  Value(List l) : v_(std::move(l)) {}
  Value(Dict d) : v_(std::move(d)) {}
  Value(UUID u) : v_(u) {}
  Value(Date d) : v_(d) {}

  [[nodiscard]] const Kind& Get() const { return v_; }
  // The alternative T, or null when the value holds another. Text and byte
  // lists are shared, so they are only ever seen as const.
  template <typename T>
  [[nodiscard]] const T* If() const {
    if constexpr (kShared<T>) {
      const auto* s = std::get_if<Shared<T>>(&v_);
      return s != nullptr ? &**s : nullptr;
    } else {
      return std::get_if<T>(&v_);
    }
  }
  template <typename T>
    requires(!kShared<T>)
  [[nodiscard]] T* If() {
    return std::get_if<T>(&v_);
  }
  [[nodiscard]] bool IsNone() const { return std::holds_alternative<std::monostate>(v_); }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  template <std::integral T>
  static Kind widen(T i) {
    if constexpr (std::is_signed_v<T>) {
      if constexpr (sizeof(T) == 1) return static_cast<std::int8_t>(i);
      else if constexpr (sizeof(T) == 2) return static_cast<std::int16_t>(i);
      else if constexpr (sizeof(T) == 4) return static_cast<std::int32_t>(i);
      else return static_cast<std::int64_t>(i);
    } else {
      if constexpr (sizeof(T) == 1) return static_cast<std::uint8_t>(i);
      else if constexpr (sizeof(T) == 2) return static_cast<std::uint16_t>(i);
      else if constexpr (sizeof(T) == 4) return static_cast<std::uint32_t>(i);
      else return static_cast<std::uint64_t>(i);
    }
  }
  Kind v_;
};

// dst with the encoding of v appended. Fails ("hds: can't encode hds.UUID",
// "hds: 9223372036854775808 is out of range", "<key>: <cause>" inside a
// dictionary) without a partial result.
[[nodiscard]] platform::Result<Bytes> appendValue(Bytes dst, const Value& v);

// The one value that fills in exactly. A back-reference shares the value it
// names. One input decodes to at most kMaxValues values ("hds: too many
// values") whose dictionary keys hold at most kMaxKeyBytes together ("hds:
// dictionary keys too long"): a key is copied into each dictionary that
// names it, so many short references to one long text would otherwise
// make a small input hold far more than itself.
inline constexpr std::size_t kMaxValues = 1 << 16;
inline constexpr std::size_t kMaxKeyBytes = 1 << 20;
[[nodiscard]] platform::Result<Value> Unmarshal(std::span<const std::uint8_t> in);

}  // namespace pellow::hds
