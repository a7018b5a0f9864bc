#include "cmd/brivanta-server/record_codec.h"

#include <limits>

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

}  // namespace

void recordReader::str(std::string_view key, std::string& out) {
  each(key, [&](const OrderedJson& v) {
    if (v.is_string()) {
      out = v.get<std::string>();
    } else {
      wrong(key, v, "string");
    }
  });
}

void recordReader::integer(std::string_view key, std::int64_t& out) {
  each(key, [&](const OrderedJson& v) {
    if (auto n = asInt(v)) {
      out = *n;
    } else {
      wrong(key, v, "int64");
    }
  });
}

void recordReader::boolean(std::string_view key, bool& out) {
  each(key, [&](const OrderedJson& v) {
    if (v.is_boolean()) {
      out = v.get<bool>();
    } else {
      wrong(key, v, "bool");
    }
  });
}

void recordReader::raw(std::string_view key, OrderedJson& out) {
  each(key, [&](const OrderedJson& v) { out = v; });
}

void recordReader::raws(std::string_view key, std::vector<OrderedJson>& out) {
  each(key, [&](const OrderedJson& v) {
    if (!v.is_array()) return wrong(key, v, "list");
    out.assign(v.begin(), v.end());
  });
}

void recordReader::strs(std::string_view key, std::vector<std::string>& out) {
  each(key, [&](const OrderedJson& v) {
    if (!v.is_array()) return wrong(key, v, "list of string");
    std::vector<std::string> got;
    for (const auto& e : v) {
      if (e.is_null()) {
        got.emplace_back();
      } else if (e.is_string()) {
        got.push_back(e.get<std::string>());
      } else {
        return wrong(key, e, "string");
      }
    }
    out = std::move(got);
  });
}

void recordReader::ints(std::string_view key, std::vector<std::int64_t>& out) {
  each(key, [&](const OrderedJson& v) {
    if (!v.is_array()) return wrong(key, v, "list of int64");
    std::vector<std::int64_t> got;
    for (const auto& e : v) {
      auto n = e.is_null() ? std::optional<std::int64_t>(0) : asInt(e);
      if (!n) return wrong(key, e, "int64");
      got.push_back(*n);
    }
    out = std::move(got);
  });
}

platform::Result<void> recordReader::done() const {
  if (err_) return platform::Fail(*err_);
  return {};
}

namespace {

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

void recordWriter::str(std::string_view key, const std::string& v, Opt opt) {
  if (opt == Opt::kYes && v.empty()) return;
  o_[std::string(key)] = v;
}

void recordWriter::integer(std::string_view key, std::int64_t v, Opt opt) {
  if (opt == Opt::kYes && v == 0) return;
  o_[std::string(key)] = v;
}

void recordWriter::boolean(std::string_view key, bool v, Opt opt) {
  if (opt == Opt::kYes && !v) return;
  o_[std::string(key)] = v;
}

void recordWriter::raw(std::string_view key, const OrderedJson& v, Opt opt) {
  if (opt == Opt::kYes && emptyValue(v)) return;
  o_[std::string(key)] = v;
}

void recordWriter::raws(std::string_view key, const std::vector<OrderedJson>& v, Opt opt) {
  if (opt == Opt::kYes && v.empty()) return;
  o_[std::string(key)] = v.empty() ? OrderedJson(nullptr) : OrderedJson(v);
}

void recordWriter::strs(std::string_view key, const std::vector<std::string>& v, Opt opt) {
  if (opt == Opt::kYes && v.empty()) return;
  o_[std::string(key)] = v.empty() ? OrderedJson(nullptr) : OrderedJson(v);
}

void recordWriter::ints(std::string_view key, const std::vector<std::int64_t>& v, Opt opt) {
  if (opt == Opt::kYes && v.empty()) return;
  o_[std::string(key)] = v.empty() ? OrderedJson(nullptr) : OrderedJson(v);
}

}  // namespace brivanta
