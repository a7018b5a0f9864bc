#include "pellow/hap/characteristic.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pellow::hap {
namespace {

struct bounds {
  double lo, hi;
};

constexpr double kInf = std::numeric_limits<double>::infinity();

// The bounds a format puts on a controller's number.
bounds formatBounds(std::string_view format) {
  if (format == "uint8") return {0, 255};
  if (format == "uint16") return {0, 65535};
  if (format == "uint32") return {0, 4294967295.0};
  // The largest double below 2^63, so that every accepted value fits.
  if (format == "uint64") return {0, 9223372036854774784.0};
  if (format == "int") return {-2147483648.0, 2147483647.0};
  return {-kInf, kInf};
}

}  // namespace

Value Characteristic::Value() const {
  std::lock_guard lock(mu_);
  return value_;
}

void Characteristic::SetValue(const Input& v) {
  if (!store(normalize(Format, v))) return;
  if (EventSink* s = server()) s->notify(*this, nullptr);
}

void Characteristic::Update(const Input& v) { store(normalize(Format, v)); }

void Characteristic::Send(const Input& v) {
  EventSink* s = server();
  if (s == nullptr) return;
  s->notifyValue(*this, nullptr, normalize(Format, v), Type == "73");
}

bool Characteristic::has(std::string_view perm) const {
  return std::find(Perms.begin(), Perms.end(), perm) != Perms.end();
}

bool Characteristic::store(hap::Value v) {
  std::lock_guard lock(mu_);
  ++gen_;
  if (v == value_) return false;
  value_ = std::move(v);
  return true;
}

std::uint64_t Characteristic::generation() const {
  std::lock_guard lock(mu_);
  return gen_;
}

bool Characteristic::storeWritten(hap::Value v, std::uint64_t g) {
  std::lock_guard lock(mu_);
  if (gen_ != g) return false;
  ++gen_;
  if (v == value_) return false;
  value_ = std::move(v);
  return true;
}

platform::Result<Value> Characteristic::read() {
  if (OnRead) {
    auto r = OnRead();
    if (!r) return platform::Fail(r.error());
    store(normalize(Format, *r));
  }
  return Value();
}

std::optional<Value> Characteristic::coerce(const Input& in) const {
  const Input::Kind& v = in.Get();
  if (Format == "bool") {
    if (const auto* b = std::get_if<bool>(&v)) return *b;
    if (const auto* d = std::get_if<double>(&v)) {
      if (*d == 0) return false;
      if (*d == 1) return true;
    }
    return std::nullopt;
  }
  if (isInt(Format)) {
    double x = 0;
    if (const auto* b = std::get_if<bool>(&v)) {
      x = *b ? 1 : 0;
    } else if (const auto* d = std::get_if<double>(&v)) {
      x = *d;
    } else {
      return std::nullopt;
    }
    if (std::isnan(x) || x != std::trunc(x) || !inRange(x)) return std::nullopt;
    auto i = static_cast<std::int64_t>(x);
    if (!ValidValues.empty() && std::find(ValidValues.begin(), ValidValues.end(), i) == ValidValues.end()) {
      return std::nullopt;
    }
    return i;
  }
  if (Format == "float") {
    const auto* d = std::get_if<double>(&v);
    if (d == nullptr || !inRange(*d)) return std::nullopt;
    return *d;
  }
  const auto* s = std::get_if<std::string>(&v);
  if (s == nullptr) return std::nullopt;
  std::int64_t limit = MaxLen;
  if (limit == 0 && Format == "string") limit = 64;
  if (limit > 0 && s->size() > static_cast<std::uint64_t>(limit)) return std::nullopt;
  return *s;
}

bool Characteristic::inRange(double x) const {
  bounds b = formatBounds(Format);
  // std::max and std::min would drop a NaN bound; a NaN bound must refuse.
  if (Min) b.lo = (std::isnan(*Min) || *Min > b.lo) ? *Min : b.lo;
  if (Max) b.hi = (std::isnan(*Max) || *Max < b.hi) ? *Max : b.hi;
  return b.lo <= x && x <= b.hi;
}

void Characteristic::bind(EventSink* srv, std::uint64_t aid) {
  aid_.store(aid, std::memory_order_release);
  srv_.store(srv, std::memory_order_release);
}

void Characteristic::unbind(EventSink* srv) {
  EventSink* expected = srv;
  srv_.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

}  // namespace pellow::hap
