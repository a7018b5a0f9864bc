// Feeds arbitrary bytes to the strict decoding of request bodies: the first
// byte picks one of the field sets the program decodes (a timer's settings,
// an alert's message, a date range, a kind to grow, a Zigbee move), the rest
// is the body. Beyond "no crash", an independent reading of the same JSON is
// the oracle: a body of only known members (any letter case) with values of
// the right kind must be accepted, and an accepted body gives each field the
// value of a member that names it, or none when only null or nothing does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/helper/strict_json.h"
#include "platform/json.h"

namespace {

using J = nlohmann::json;

enum class Kind { kInt, kString, kBool };

struct Wanted {
  std::string_view name;
  Kind kind;
};

const std::vector<std::vector<Wanted>>& fieldSets() {
  static const std::vector<std::vector<Wanted>> sets{
      {{"seconds", Kind::kInt}, {"label", Kind::kString}, {"random", Kind::kInt}, {"repeat", Kind::kBool}},
      {{"message", Kind::kString}},
      {{"from", Kind::kInt}, {"until", Kind::kInt}},
      {{"kind", Kind::kString}, {"count", Kind::kInt}},
      {{"id", Kind::kString}, {"channel", Kind::kInt}},
  };
  return sets;
}

bool sameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (low(a[i]) != low(b[i])) return false;
  }
  return true;
}

bool fits(const J& v, Kind k) {
  switch (k) {
    case Kind::kInt:
      return v.is_number_integer() &&
             !(v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX));
    case Kind::kString: return v.is_string();
    case Kind::kBool: return v.is_boolean();
  }
  return false;
}

using Slot = std::variant<std::optional<std::int64_t>, std::optional<std::string>, std::optional<bool>>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivanta::helper;
  if (size < 1) return 0;
  const auto& wanted = fieldSets()[data[0] % fieldSets().size()];
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto j = platform::json::ParseFirst(body);
  if (!j) return 0;

  std::vector<Slot> slots(wanted.size());
  std::vector<strictField> fields;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    switch (wanted[i].kind) {
      case Kind::kInt: fields.push_back(intField(wanted[i].name, slots[i].emplace<0>())); break;
      case Kind::kString: fields.push_back(stringField(wanted[i].name, slots[i].emplace<1>())); break;
      case Kind::kBool: fields.push_back(boolField(wanted[i].name, slots[i].emplace<2>())); break;
    }
  }
  platform::Result<void> got;
  switch (fields.size()) {
    case 1: got = decodeStrict(*j, {fields[0]}); break;
    case 2: got = decodeStrict(*j, {fields[0], fields[1]}); break;
    case 4: got = decodeStrict(*j, {fields[0], fields[1], fields[2], fields[3]}); break;
    default: std::abort();
  }

  // The oracle's reading: every member names a field and holds its kind or null.
  bool valid = j->is_object();
  if (valid) {
    for (auto it = j->begin(); it != j->end() && valid; ++it) {
      bool known = false;
      for (const Wanted& s : wanted) {
        if (sameFolded(it.key(), s.name)) {
          known = true;
          valid = it->is_null() || fits(*it, s.kind);
        }
      }
      valid = valid && known;
    }
  }
  if (valid && !got) std::abort();
  if (!got) {
    if (got.error().Text().rfind("json: ", 0) != 0) std::abort();
    return 0;
  }
  if (!j->is_object()) std::abort();

  for (std::size_t i = 0; i < wanted.size(); ++i) {
    // The values of the members that name this field, nulls left out.
    std::vector<const J*> named;
    for (auto it = j->begin(); it != j->end(); ++it) {
      if (sameFolded(it.key(), wanted[i].name) && !it->is_null()) named.push_back(&*it);
    }
    const bool set = std::visit([](const auto& o) { return o.has_value(); }, slots[i]);
    if (!set) {
      // Only a null after a value may clear it; with no null at all, a
      // member that names the field must have set it.
      bool anyNull = false;
      for (auto it = j->begin(); it != j->end(); ++it) {
        anyNull = anyNull || (sameFolded(it.key(), wanted[i].name) && it->is_null());
      }
      if (!named.empty() && !anyNull) std::abort();
      continue;
    }
    bool matches = false;
    for (const J* v : named) {
      if (!fits(*v, wanted[i].kind)) continue;
      switch (wanted[i].kind) {
        case Kind::kInt: matches = matches || *std::get<0>(slots[i]) == v->get<std::int64_t>(); break;
        case Kind::kString: matches = matches || *std::get<1>(slots[i]) == v->get<std::string>(); break;
        case Kind::kBool: matches = matches || *std::get<2>(slots[i]) == v->get<bool>(); break;
      }
    }
    if (!matches) std::abort();
  }
  return 0;
}
