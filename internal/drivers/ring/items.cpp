#include "internal/drivers/ring/items.h"

#include <nlohmann/json.hpp>

#include "platform/json_record.h"

namespace brivanta::drivers::ring {

namespace pj = platform::json;

namespace {

// A text, or a whole number as written; empty for anything else.
pj::Target itemText(std::string& out) {
  return pj::Custom{[&out](const pj::Scalar& v) -> platform::Result<bool> {
    if (v.kind == pj::Kind::kString) {
      out = std::string(v.text);
    } else if (v.kind == pj::Kind::kNumber && !v.fraction && v.int64) {
      out = std::to_string(*v.int64);
    } else if (v.kind == pj::Kind::kNumber && !v.fraction && v.uint64) {
      out = std::to_string(*v.uint64);
    } else {
      out.clear();
    }
    return true;
  }};
}

// True only for true.
pj::Target itemFlag(bool& out) {
  return pj::Custom{[&out](const pj::Scalar& v) -> platform::Result<bool> {
    out = v.kind == pj::Kind::kBool && v.boolean;
    return true;
  }};
}

// A bool, or none.
pj::Target itemMaybe(std::optional<bool>& out) {
  return pj::Custom{[&out](const pj::Scalar& v) -> platform::Result<bool> {
    out = v.kind == pj::Kind::kBool ? std::optional<bool>(v.boolean) : std::nullopt;
    return true;
  }};
}

}  // namespace

std::string Item::Key() const { return "ring:" + Kind + ":" + ID; }

std::optional<Item> DecodeItem(const pj::OrderedJson& entry) {
  if (!entry.is_object()) return std::nullopt;
  Item it;
  // Every binding takes every kind, so the decode cannot fail.
  (void)pj::Decode(entry,
                   {{"kind", itemText(it.Kind)},
                    {"id", itemText(it.ID)},
                    {"name", itemText(it.Name)},
                    {"location", itemText(it.Location)},
                    {"doorbell", itemFlag(it.Doorbell)},
                    {"type", itemText(it.Type)},
                    {"motion", itemFlag(it.Motion)},
                    {"hidden", itemFlag(it.Hidden)},
                    {"save_battery", itemFlag(it.SaveBattery)},
                    {"battery", itemMaybe(it.Battery)}},
                   {.fold = pj::Fold::kASCII});
  return it;
}

pj::OrderedJson EncodeItem(const Item& it) {
  pj::OrderedJson j = pj::OrderedJson::object();
  j["kind"] = it.Kind;
  j["id"] = it.ID;
  j["name"] = it.Name;
  j["location"] = it.Location;
  if (it.Doorbell) j["doorbell"] = true;
  if (!it.Type.empty()) j["type"] = it.Type;
  if (it.Motion) j["motion"] = true;
  if (it.SaveBattery) j["save_battery"] = true;
  if (it.Battery) j["battery"] = *it.Battery;
  if (it.Hidden) j["hidden"] = true;
  return j;
}

std::pair<const RingAccount*, const pj::OrderedJson*> FindItem(const std::vector<RingAccount>& accounts,
                                                                         const std::string& key) {
  for (const auto& acct : accounts) {
    for (const auto& entry : acct.Items) {
      if (auto it = DecodeItem(entry); it && it->Key() == key) return {&acct, &entry};
    }
  }
  return {nullptr, nullptr};
}

std::vector<Item> ShownCameras(const accounts::Accounts& a) {
  std::vector<Item> out;
  for (const auto& acct : savedList(a)) {
    for (const auto& entry : acct.Items) {
      auto it = DecodeItem(entry);
      if (it && it->Camera() && !it->Hidden) out.push_back(std::move(*it));
    }
  }
  return out;
}

}  // namespace brivanta::drivers::ring
