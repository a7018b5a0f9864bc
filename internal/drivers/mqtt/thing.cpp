#include "internal/drivers/mqtt/thing.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::drivers::mqtt {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

constexpr json::Field<Thing> kThingFields[] = {
    {"id", &Thing::ID},
    {"name", &Thing::Name},
    {"type", &Thing::Type},
    {"get", &Thing::Get, json::Opt::kYes},
    {"set", &Thing::Set, json::Opt::kYes},
    {"on_value", &Thing::OnValue, json::Opt::kYes},
    {"off_value", &Thing::OffValue, json::Opt::kYes},
    {"get_brightness", &Thing::GetBrightness, json::Opt::kYes},
    {"set_brightness", &Thing::SetBrightness, json::Opt::kYes},
    {"retain", &Thing::Retain, json::Opt::kYes},
};

bool wildcard(std::string_view topic) { return topic.find_first_of("+#") != std::string_view::npos; }

std::vector<std::string_view> levels(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto slash = s.find('/');
    out.push_back(s.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    s.remove_prefix(slash + 1);
  }
}

}  // namespace

std::string thingTypeList() {
  std::string out;
  for (std::string_view t : kThingTypes) {
    if (!out.empty()) out += ", ";
    out += t;
  }
  return out;
}

bool Thing::Settable() const { return Type == "switch" || Type == "outlet" || Type == "lightbulb"; }

std::vector<std::string> Thing::Topics() const {
  std::vector<std::string> out;
  if (!Get.empty()) out.push_back(Get);
  if (!GetBrightness.empty() && GetBrightness != Get) out.push_back(GetBrightness);
  return out;
}

Result<void> Thing::Check() const {
  if (std::find(std::begin(kThingTypes), std::end(kThingTypes), Type) == std::end(kThingTypes)) {
    return Fail(Errorf("mqtt: type {}: want one of {}", platform::Quote(Type), thingTypeList()));
  }
  if (platform::TrimSpace(Name).empty()) return Fail(Errorf("mqtt: a {} needs a name", Type));
  if (Get.empty() && Set.empty()) return Fail(Errorf("mqtt: {} needs a get or set topic", Name));
  const bool reads = !Settable();
  if (reads && Get.empty()) return Fail(Errorf("mqtt: a {} reads its get topic, so {} needs one", Type, Name));
  if (reads && (!Set.empty() || !SetBrightness.empty())) {
    return Fail(Errorf("mqtt: a {} only reads, so {} takes no set topic", Type, Name));
  }
  if (Type != "lightbulb" && (!GetBrightness.empty() || !SetBrightness.empty())) {
    return Fail("mqtt: only a lightbulb has brightness topics");
  }
  for (const std::string* t : {&Set, &SetBrightness}) {
    if (wildcard(*t)) return Fail(Errorf("mqtt: can't publish to the wildcard topic {}", platform::Quote(*t)));
  }
  if (!OnValue.empty() && OnValue == OffValue) {
    return Fail(Errorf("mqtt: {}'s on and off payloads are both {}", Name, platform::Quote(OnValue)));
  }
  return {};
}

Result<Thing> Thing::fromJSON(const json::OrderedJson& j) { return json::DecodeRecord(j, kThingFields); }
json::OrderedJson Thing::toJSON() const { return json::EncodeRecord(*this, kThingFields); }

bool Match(std::string_view filter, std::string_view topic) {
  const auto f = levels(filter), t = levels(topic);
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] == "#") return true;
    if (i >= t.size()) return false;
    if (f[i] != "+" && f[i] != t[i]) return false;
  }
  return f.size() == t.size();
}

}  // namespace brivanta::drivers::mqtt
