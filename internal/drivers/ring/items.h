#pragma once
// The Ring items that accounts.json keeps per Ring account ("items": the
// cameras, doorbells and alarm devices the account listed), read one way for
// every user: the device pages, the bridge's pairing codes and the cameras'
// own servers.
//
// An item's key is "ring:<kind>:<id>". Keys match exactly, then without
// regard to ASCII letter case; "kind", "id" and "name" are texts or whole
// numbers (anything else reads as empty), and the flags are true only when
// they hold true.
//
// Thread-safety: pure functions.
// Lifetime: FindItem's pointers point into the list given.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/drivers/ring/account.h"

namespace brivanta::drivers::ring {

struct Item {
  std::string Kind, ID, Name;
  std::string Location;  // the Ring location ID
  bool Doorbell = false;
  std::string Type;  // a hub device's deviceType; empty for the other kinds
  bool Motion = false;  // a hub light that reports motion with its sensor on
  bool SaveBattery = false;  // pictures from the cache while on battery
  std::optional<bool> Battery;  // none until the account says
  bool Hidden = false;       // left out of Home

  // "ring:<kind>:<id>".
  [[nodiscard]] std::string Key() const;
  [[nodiscard]] bool Camera() const { return Kind == "camera"; }
};

// The item a saved entry describes; none for an entry that is no object.
[[nodiscard]] std::optional<Item> DecodeItem(const platform::json::OrderedJson& entry);
// The entry saved for an item: "kind", "id", "name", "location", then
// "doorbell", "type", "motion", "save_battery", "battery" and "hidden", each
// left out when false, empty or absent.
[[nodiscard]] platform::json::OrderedJson EncodeItem(const Item& it);

// The account and entry of key, first in file order; nulls when none.
[[nodiscard]] std::pair<const RingAccount*, const platform::json::OrderedJson*> FindItem(
    const std::vector<RingAccount>& accounts, const std::string& key);

// Every camera and doorbell shown in Home, in the order of the accounts and
// their items.
[[nodiscard]] std::vector<Item> ShownCameras(const accounts::Accounts& a);

}  // namespace brivanta::drivers::ring
