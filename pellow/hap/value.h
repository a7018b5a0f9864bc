#pragma once
// Value is what a characteristic stores: nothing (null), a bool, a signed
// 64-bit integer, a double or a text. Input is what drivers and controllers
// hand in: those kinds plus the unsigned and single-precision kinds, byte
// strings, and the lists and objects a controller's JSON may hold; normalize
// maps any Input onto the stored kind of a HAP format, never failing.
//
//   c.SetValue(std::uint8_t{3});            // stored as the integer 3
//   c.SetValue(std::vector<std::uint8_t>{}); // "" for a "tlv8" characteristic
//
// Two Values are equal when they are of the same kind and equal in value; a
// NaN equals nothing.
// Thread-safety: plain values; the functions keep no state.
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pellow::hap {

using Value = std::variant<std::monostate, bool, std::int64_t, double, std::string>;

// A JSON list or object written by a controller: no format accepts one.
struct Compound {
  friend bool operator==(Compound, Compound) = default;
};

class Input {
 public:
  using Kind = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, float, double, std::string,
                            std::vector<std::uint8_t>, Compound>;

  Input() = default;
  Input(std::nullptr_t) {}
  Input(bool b) : v_(b) {}
  template <std::signed_integral T>
  Input(T i) : v_(static_cast<std::int64_t>(i)) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  Input(T u) : v_(static_cast<std::uint64_t>(u)) {}
  Input(float f) : v_(f) {}
  Input(double d) : v_(d) {}
  Input(std::string s) : v_(std::move(s)) {}
  Input(std::string_view s) : v_(std::string(s)) {}
  Input(const char* s) : v_(std::string(s)) {}
  Input(std::vector<std::uint8_t> b) : v_(std::move(b)) {}
  Input(std::span<const std::uint8_t> b) : v_(std::vector<std::uint8_t>(b.begin(), b.end())) {}
  Input(Compound c) : v_(c) {}
  Input(const Value& v);

  [[nodiscard]] const Kind& Get() const { return v_; }

 private:
  Kind v_;
};

// The canonical form of v for the format (see the format table of the model):
// "bool" gives a bool, the integer formats a 64-bit integer (no bound applied,
// unsigned values above the signed range saturate), "float" a double, every
// other format a text ("tlv8" and "data" turn byte strings into base64).
[[nodiscard]] Value normalize(std::string_view format, const Input& v);

// The numeric value of v: integers of any width (unsigned ones saturated at
// the signed 64-bit maximum), doubles and floats; (0, false) for anything else.
[[nodiscard]] std::pair<double, bool> toFloat(const Input& v);

// Whether the format is "int", "uint8", "uint16", "uint32" or "uint64".
[[nodiscard]] bool isInt(std::string_view format);

// The value of an integer kind, unsigned ones saturated; (0, false) otherwise.
[[nodiscard]] std::pair<std::int64_t, bool> toInt(const Input& v);

}  // namespace pellow::hap
