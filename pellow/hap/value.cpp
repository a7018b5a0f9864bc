#include "pellow/hap/value.h"

#include <cmath>
#include <limits>

#include "platform/json.h"

namespace pellow::hap {
namespace {

constexpr std::int64_t kMaxInt = std::numeric_limits<std::int64_t>::max();

std::int64_t saturate(std::uint64_t u) { return u > static_cast<std::uint64_t>(kMaxInt) ? kMaxInt : static_cast<std::int64_t>(u); }

// A double truncated toward zero; NaN gives 0 and the ends of the signed
// 64-bit range hold what lies beyond them.
std::int64_t truncate(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return kMaxInt;
  if (d < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(d));
}

}  // namespace

Input::Input(const Value& v) {
  std::visit([this](const auto& x) { v_ = x; }, v);
}

std::pair<double, bool> toFloat(const Input& in) {
  const Input::Kind& v = in.Get();
  if (const auto* i = std::get_if<std::int64_t>(&v)) return {static_cast<double>(*i), true};
  if (const auto* u = std::get_if<std::uint64_t>(&v)) return {static_cast<double>(saturate(*u)), true};
  if (const auto* d = std::get_if<double>(&v)) return {*d, true};
  if (const auto* f = std::get_if<float>(&v)) return {static_cast<double>(*f), true};
  return {0, false};
}

std::pair<std::int64_t, bool> toInt(const Input& in) {
  const Input::Kind& v = in.Get();
  if (const auto* i = std::get_if<std::int64_t>(&v)) return {*i, true};
  if (const auto* u = std::get_if<std::uint64_t>(&v)) return {saturate(*u), true};
  return {0, false};
}

bool isInt(std::string_view format) {
  return format == "int" || format == "uint8" || format == "uint16" || format == "uint32" || format == "uint64";
}

Value normalize(std::string_view format, const Input& in) {
  const Input::Kind& v = in.Get();
  if (format == "bool") {
    if (const auto* b = std::get_if<bool>(&v)) return *b;
    return toFloat(in).first != 0;
  }
  if (isInt(format)) {
    if (const auto* b = std::get_if<bool>(&v)) return std::int64_t{*b ? 1 : 0};
    if (auto [i, ok] = toInt(in); ok) return i;
    return truncate(toFloat(in).first);
  }
  if (format == "float") return toFloat(in).first;
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&v)) {
    if (format == "tlv8" || format == "data") return platform::json::Base64(*bytes);
    return std::string(bytes->begin(), bytes->end());
  }
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return std::string();
}

}  // namespace pellow::hap
