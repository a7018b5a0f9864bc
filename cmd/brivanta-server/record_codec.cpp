#include "cmd/brivanta-server/record_codec.h"

#include <limits>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "cmd/brivanta-server/accounts_types.h"

namespace brivanta {

using platform::json::OrderedJson;

const char* jsonKind(const OrderedJson& v) {
  switch (v.type()) {
    case OrderedJson::value_t::null: return "null";
    case OrderedJson::value_t::boolean: return "bool";
    case OrderedJson::value_t::number_integer:
    case OrderedJson::value_t::number_unsigned:
    case OrderedJson::value_t::number_float: return "number";
    case OrderedJson::value_t::string: return "string";
    case OrderedJson::value_t::array: return "array";
    case OrderedJson::value_t::object: return "object";
    default: return "value";
  }
}

recordReader::recordReader(const OrderedJson& j) : j_(j) {
  if (!j.is_object() && !j.is_null()) err_ = platform::Errorf("json: cannot decode {} into a record", jsonKind(j));
}

template <typename F>
void recordReader::each(std::string_view key, F f) {
  if (!j_.is_object()) return;
  for (auto it = j_.begin(); it != j_.end(); ++it) {
    if (equalFold(key, it.key()) && !it.value().is_null()) f(it.value());
  }
}

void recordReader::wrong(std::string_view key, const OrderedJson& v, const char* want) {
  if (!err_) err_ = platform::Errorf("json: cannot decode {} into \"{}\" of type {}", jsonKind(v), key, want);
}

namespace {

std::optional<std::int64_t> asInt(const OrderedJson& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  return std::nullopt;
}

template <typename V>
constexpr bool isList = false;
template <typename E>
constexpr bool isList<std::vector<E>> = true;

// A single value of type V read from v, or nothing when v is of another kind.
template <typename V>
std::optional<V> valueOf(const OrderedJson& v) {
  if constexpr (std::is_same_v<V, OrderedJson>) {
    return v;
  } else if constexpr (std::is_same_v<V, std::int64_t>) {
    return asInt(v);
  } else if constexpr (std::is_same_v<V, bool>) {
    return v.is_boolean() ? std::optional<V>(v.get<bool>()) : std::nullopt;
  } else {
    static_assert(std::is_same_v<V, std::string>);
    return v.is_string() ? std::optional<V>(v.get<std::string>()) : std::nullopt;
  }
}

// The type as the errors name it.
template <typename V>
constexpr const char* typeName() {
  if constexpr (std::is_same_v<V, std::vector<OrderedJson>>) return "list";
  if constexpr (std::is_same_v<V, std::vector<std::string>>) return "list of string";
  if constexpr (std::is_same_v<V, std::vector<std::int64_t>>) return "list of int64";
  if constexpr (std::is_same_v<V, std::int64_t>) return "int64";
  if constexpr (std::is_same_v<V, bool>) return "bool";
  if constexpr (std::is_same_v<V, std::string>) return "string";
  return "value";
}

bool emptyValue(const OrderedJson& v) {
  switch (v.type()) {
    case OrderedJson::value_t::null: return true;
    case OrderedJson::value_t::boolean: return !v.get<bool>();
    case OrderedJson::value_t::number_integer:
    case OrderedJson::value_t::number_unsigned:
    case OrderedJson::value_t::number_float: return v == 0;
    case OrderedJson::value_t::string:
    case OrderedJson::value_t::array:
    case OrderedJson::value_t::object: return v.empty();
    default: return false;
  }
}

}  // namespace

template <typename V>
void recordReader::readValue(std::string_view key, V& out) {
  each(key, [&](const OrderedJson& v) {
    if constexpr (isList<V>) {
      using E = typename V::value_type;
      if (!v.is_array()) return wrong(key, v, typeName<V>());
      // A null element is the element's zero value; one bad element leaves
      // the whole field as it was.
      V got;
      for (const auto& e : v) {
        auto x = e.is_null() ? std::optional<E>(E{}) : valueOf<E>(e);
        if (!x) return wrong(key, e, typeName<E>());
        got.push_back(std::move(*x));
      }
      out = std::move(got);
    } else {
      auto x = valueOf<V>(v);
      if (!x) return wrong(key, v, typeName<V>());
      out = std::move(*x);
    }
  });
}

void recordReader::read(std::string_view key, recordTypes::ref out) {
  std::visit([&](auto* p) { readValue(key, *p); }, out);
}

platform::Result<void> recordReader::done() const {
  if (err_) return platform::Fail(*err_);
  return {};
}

void recordWriter::write(std::string_view key, recordTypes::cref v, Opt optional) {
  std::visit(
      [&](const auto* p) {
        using V = std::remove_cvref_t<decltype(*p)>;
        if constexpr (std::is_same_v<V, OrderedJson>) {
          if (optional == Opt::kYes && emptyValue(*p)) return;
          o_[std::string(key)] = *p;
        } else {
          const bool empty = *p == V{};
          if (optional == Opt::kYes && empty) return;
          // A list that is written though empty is null, as a list never set.
          o_[std::string(key)] = isList<V> && empty ? OrderedJson(nullptr) : OrderedJson(*p);
        }
      },
      v);
}

}  // namespace brivanta
