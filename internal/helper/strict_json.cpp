#include "internal/helper/strict_json.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/strings.h"

namespace brivanta::helper {
namespace {

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

platform::Result<void> decodeStrict(const nlohmann::json& j, std::initializer_list<strictField> fields) {
  if (!j.is_object()) return platform::Fail("json: not an object");
  for (const auto& [key, value] : j.items()) {
    const strictField* f = nullptr;
    for (const strictField& c : fields) {
      if (c.name == key) {
        f = &c;
        break;
      }
      if (f == nullptr && equalFold(c.name, key)) f = &c;
    }
    if (f == nullptr) return platform::Fail(platform::Errorf("json: unknown field {}", platform::Quote(key)));
    if (value.is_null()) continue;
    if (auto r = f->take(value); !r) return r;
  }
  return {};
}

strictField intField(std::string_view name, std::optional<std::int64_t>& out) {
  return {name, [name, &out](const nlohmann::json& v) -> platform::Result<void> {
            if (!v.is_number_integer() ||
                (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
              return platform::Fail(platform::Errorf("json: {} is not an integer", name));
            }
            out = v.get<std::int64_t>();
            return {};
          }};
}

strictField stringField(std::string_view name, std::optional<std::string>& out) {
  return {name, [name, &out](const nlohmann::json& v) -> platform::Result<void> {
            if (!v.is_string()) return platform::Fail(platform::Errorf("json: {} is not a string", name));
            out = v.get<std::string>();
            return {};
          }};
}

strictField boolField(std::string_view name, std::optional<bool>& out) {
  return {name, [name, &out](const nlohmann::json& v) -> platform::Result<void> {
            if (!v.is_boolean()) return platform::Fail(platform::Errorf("json: {} is not a boolean", name));
            out = v.get<bool>();
            return {};
          }};
}

}  // namespace brivanta::helper
