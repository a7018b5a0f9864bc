#include "internal/drivers/ring/items.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace brivanta::drivers::ring {
namespace {

using platform::json::OrderedJson;

TEST(RingItems, DecodeTable) {
  struct Case {
    const char* name;
    const char* json;
    bool item;
    std::string key, itemName;
    bool doorbell, hidden, saveBattery;
    std::optional<bool> battery;
  };
  const Case cases[] = {
      {"doorbell", R"({"kind":"camera","id":"12","name":"Front door","doorbell":true})", true, "ring:camera:12",
       "Front door", true, false, false, std::nullopt},
      {"a whole-number id as written", R"({"kind":"camera","id":1234567890123,"battery":false})", true,
       "ring:camera:1234567890123", "", false, false, false, false},
      {"an id past int64", R"({"kind":"chime","id":18446744073709551615})", true, "ring:chime:18446744073709551615",
       "", false, false, false, std::nullopt},
      {"a fraction, a bool and an object read as empty", R"({"kind":"beam","id":1.5,"name":true,"doorbell":{}})",
       true, "ring:beam:", "", false, false, false, std::nullopt},
      {"flags are true only for true", R"({"kind":"camera","id":"1","hidden":"yes","save_battery":1,"battery":"no"})",
       true, "ring:camera:1", "", false, false, false, std::nullopt},
      {"nulls leave the defaults", R"({"kind":null,"id":null,"hidden":null,"battery":null})", true, "ring::", "",
       false, false, false, std::nullopt},
      {"keys in other letter case", R"({"Kind":"camera","ID":"7","Hidden":true,"Save_Battery":true,"BATTERY":true})",
       true, "ring:camera:7", "", false, true, true, true},
      {"unknown keys are ignored", R"({"kind":"lock","id":"3","led_status":"on"})", true, "ring:lock:3", "", false,
       false, false, std::nullopt},
      {"an array is no item", R"([1,2])", false, "", "", false, false, false, std::nullopt},
      {"a text is no item", R"("camera")", false, "", "", false, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = DecodeItem(OrderedJson::parse(c.json));
    ASSERT_EQ(got.has_value(), c.item);
    if (!c.item) continue;
    EXPECT_EQ(got->Key(), c.key);
    EXPECT_EQ(got->Name, c.itemName);
    EXPECT_EQ(got->Doorbell, c.doorbell);
    EXPECT_EQ(got->Hidden, c.hidden);
    EXPECT_EQ(got->SaveBattery, c.saveBattery);
    EXPECT_EQ(got->Battery, c.battery);
  }
}

accounts::Accounts ringTestAccounts() {
  accounts::Accounts a;
  RingAccount first;
  first.Email = "a@example.org";
  first.Items = {OrderedJson::parse(R"({"kind":"camera","id":"1","name":"Porch"})"),
                 OrderedJson::parse(R"("not an item")"),
                 OrderedJson::parse(R"({"kind":"camera","id":"2","name":"Shed","hidden":true})"),
                 OrderedJson::parse(R"({"kind":"chime","id":"3","name":"Hall"})")};
  RingAccount second;
  second.Email = "b@example.org";
  second.Items = {OrderedJson::parse(R"({"kind":"camera","id":"1","name":"Porch again"})"),
                  OrderedJson::parse(R"({"kind":"camera","id":4,"name":"Gate","doorbell":true})")};
  EXPECT_TRUE(accounts::SetDriverList<RingAccount>(a, "ring", {first, second}));
  return a;
}

TEST(RingItems, ShownCamerasInFileOrderWithoutHiddenOnes) {
  std::vector<std::string> got;
  for (const Item& c : ShownCameras(ringTestAccounts())) got.push_back(c.Key() + " " + c.Name);
  EXPECT_EQ(got, (std::vector<std::string>{"ring:camera:1 Porch", "ring:camera:1 Porch again", "ring:camera:4 Gate"}));
}

TEST(RingItems, FindTakesTheFirstInFileOrder) {
  const std::vector<RingAccount> a = savedList(ringTestAccounts());
  struct Case {
    const char* key;
    const char* email;  // null: none
    const char* name;
  };
  const Case cases[] = {
      {"ring:camera:1", "a@example.org", "Porch"},
      {"ring:camera:2", "a@example.org", "Shed"},  // hidden items are still found
      {"ring:camera:4", "b@example.org", "Gate"},
      {"ring:camera:3", nullptr, ""},
      {"RING:camera:1", nullptr, ""},
      {"ring:camera:", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const auto [acct, entry] = FindItem(a, c.key);
    if (c.email == nullptr) {
      EXPECT_EQ(acct, nullptr);
      EXPECT_EQ(entry, nullptr);
      continue;
    }
    ASSERT_NE(acct, nullptr);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(acct->Email, c.email);
    EXPECT_EQ(DecodeItem(*entry)->Name, c.name);
  }
}

TEST(RingItems, EncodeLeavesOutEmptyChoicesAndReadsBack) {
  Item bare;
  bare.Kind = "contact";
  bare.ID = "z1";
  bare.Name = "Door";
  bare.Location = "L1";
  EXPECT_EQ(EncodeItem(bare).dump(), R"({"kind":"contact","id":"z1","name":"Door","location":"L1"})");
  Item full = bare;
  full.Kind = "beam";
  full.Doorbell = true;
  full.Type = "switch.beams";
  full.Motion = true;
  full.SaveBattery = true;
  full.Battery = false;
  full.Hidden = true;
  const OrderedJson j = EncodeItem(full);
  EXPECT_EQ(j.dump(), R"({"kind":"beam","id":"z1","name":"Door","location":"L1","doorbell":true,)"
                      R"("type":"switch.beams","motion":true,"save_battery":true,"battery":false,"hidden":true})");
  const auto back = DecodeItem(j);
  ASSERT_TRUE(back);
  EXPECT_EQ(EncodeItem(*back), j);
}

}  // namespace
}  // namespace brivanta::drivers::ring
