// The device choice: the table of hub kinds, the items drawn from a device
// list and the hubs' devices, the extras, and Discover against the fake Ring
// cloud for accounts without a hub (the hub locations are in
// location_hub_test.cpp).
#include "internal/drivers/ring/inventory.h"

#include <gtest/gtest.h>

#include "internal/drivers/ring/client.h"
#include "internal/drivers/ring/testing/fake_cloud.h"

namespace brivanta::drivers::ring {
namespace {

using platform::Context;

TEST(RingKindOf, Table) {
  struct Case {
    const char* type;
    const char* name;
    const char* status;
    const char* kind;
  };
  const Case cases[] = {
      {"security-panel", "", "", "security-panel"},
      {"sensor.contact", "", "", "contact"},
      {"sensor.zone", "", "", "contact"},
      {"sensor.tilt", "", "", "contact"},
      {"sensor.glassbreak", "", "", "contact"},
      {"sensor", "Hall MOTION", "", "motion"},
      {"sensor", "Back door", "", "contact"},
      {"sensor.motion", "", "", "motion"},
      {"motion-sensor.beams", "", "", "motion"},
      {"sensor.water", "", "", "flood"},
      {"sensor.flood-freeze", "", "", "flood"},
      {"sensor.freeze", "", "", "freeze"},
      {"sensor.temperature", "", "", "temperature"},
      {"alarm.smoke", "", "", "smoke"},
      {"alarm.co", "", "", "co"},
      {"listener.smoke-co", "", "", "smoke-co"},
      {"comp.bluejay.sensor_bluejay_wsc", "", "", "smoke-co"},
      {"valve.water", "", "", "valve"},
      {"switch", "", "", "switch"},
      {"switch.multilevel", "", "", "dimmer"},
      {"switch.multilevel.bulb", "", "", "dimmer"},
      {"switch.beams", "", "", "beam"},
      {"switch.transformer.beams", "", "", "beam"},
      {"switch.multilevel.beams", "", "", "beam-dimmer"},
      {"temperature-control.thermostat", "", "", "thermostat"},
      {"lock", "", "", "lock"},
      {"lock.zwave.deadbolt", "", "", "lock"},
      {"lockbox", "", "", ""},
      {"Sensor.Contact", "", "", ""},
      {"keypad", "", "", ""},
      {"", "", "", ""},
      {"sensor.contact", "", "disabled", ""},
      {"security-panel", "", "disabled", ""},
      {"sensor.contact", "", "ok", "contact"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "/" + c.name + "/" + c.status);
    LocDevice d;
    d.DeviceType = c.type;
    d.Name = c.name;
    d.Status = c.status;
    EXPECT_EQ(KindOf(d), c.kind);
  }
  for (const char* k : {"camera", "light", "siren", "chime", "intercom", "mode"}) EXPECT_FALSE(hubKind(k)) << k;
  for (const char* k : {"contact", "beam", "thermostat"}) EXPECT_TRUE(hubKind(k)) << k;
}

std::vector<std::string> keys(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const Item& it : items) out.push_back(it.Key());
  return out;
}

TEST(RingInventory, CamerasChimesAndHubDevices) {
  auto list = DecodeDevices(R"({
    "doorbots": [{"id": 9, "description": "Front", "location_id": "L1", "battery_life": "88"}],
    "stickup_cams": [{"id": 10, "description": "Yard", "location_id": "L1", "led_status": "off", "siren_status": {"seconds_remaining": 0}},
                     {"id": 11, "description": "Garage", "location_id": "L1", "led_status": "on", "siren_status": null}],
    "chimes": [{"id": 5, "description": "Hall chime", "location_id": "L1"}]})");
  ASSERT_TRUE(list) << list.error().Text();
  auto dev = [](std::string zid, std::string type, std::string name = "") {
    LocDevice d;
    d.ZID = std::move(zid);
    d.DeviceType = std::move(type);
    d.Name = std::move(name);
    return d;
  };
  LocDevice beamMotion = dev("b1", "switch.beams", "Path");
  beamMotion.MotionStatus = "clear";
  LocDevice beamOff = beamMotion;
  beamOff.ZID = "b2";
  beamOff.MotionEnabled = false;
  LocDevice beamQuiet = dev("b3", "switch.multilevel.beams", "Steps");
  LocDevice sw = dev("s1", "switch", "Lamp");
  sw.MotionStatus = "faulted";
  LocDevice off = dev("x1", "sensor.contact", "Gone");
  off.Status = "disabled";
  const std::map<std::string, std::vector<LocDevice>> hubs = {
      {"L2", {dev("c1", "sensor.contact"), beamMotion, beamOff, beamQuiet, sw, off, dev("k1", "keypad")}}};

  const auto items = Inventory(list->Cameras(), list->Chimes, hubs);
  EXPECT_EQ(keys(items), (std::vector<std::string>{"ring:beam-dimmer:b3", "ring:beam:b1", "ring:beam:b2",
                                                   "ring:camera:10", "ring:camera:11", "ring:camera:9",
                                                   "ring:chime:5", "ring:contact:c1", "ring:light:10",
                                                   "ring:light:11", "ring:siren:10", "ring:switch:s1"}));
  auto find = [&](const std::string& key) {
    auto it = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.Key() == key; });
    EXPECT_NE(it, items.end()) << key;
    return it == items.end() ? Item{} : *it;
  };
  const Item front = find("ring:camera:9");
  EXPECT_EQ(front.Name, "Front");
  EXPECT_EQ(front.Location, "L1");
  EXPECT_TRUE(front.Doorbell);
  EXPECT_EQ(front.Battery, true);
  EXPECT_EQ(find("ring:camera:10").Battery, false);
  EXPECT_FALSE(find("ring:camera:10").Doorbell);
  EXPECT_EQ(find("ring:light:10").Name, "Yard Light");
  EXPECT_EQ(find("ring:siren:10").Name, "Yard Siren");
  EXPECT_EQ(find("ring:chime:5").Name, "Hall chime");
  const Item contact = find("ring:contact:c1");
  EXPECT_EQ(contact.Name, "sensor.contact");
  EXPECT_EQ(contact.Type, "sensor.contact");
  EXPECT_EQ(contact.Location, "L2");
  EXPECT_TRUE(find("ring:beam:b1").Motion);
  EXPECT_FALSE(find("ring:beam:b2").Motion);
  EXPECT_FALSE(find("ring:beam-dimmer:b3").Motion);
  EXPECT_FALSE(find("ring:switch:s1").Motion);
  EXPECT_EQ(find("ring:camera:9").Type, "");
}

TEST(RingInventory, Extras) {
  Camera ic;
  ic.ID = 77;
  ic.Description = "Intercom";
  ic.LocationID = "L1";
  const std::map<std::string, LocationMode> modes = {{"L1", {"home", false}},  {"L2", {"away", false}},
                                                     {"L3", {"home", true}},   {"L4", {"disabled", false}},
                                                     {"L5", {"unset", false}}, {"L6", {"", false}}};
  const auto items = Extras({ic}, modes, {{"L1", "Home"}, {"L2", ""}});
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Key(), "ring:intercom:77");
  EXPECT_EQ(items[0].Name, "Intercom");
  EXPECT_EQ(items[0].Location, "L1");
  EXPECT_EQ(items[1].Key(), "ring:mode:L1");
  EXPECT_EQ(items[1].Name, "Home Mode");
  EXPECT_EQ(items[1].Location, "L1");
  EXPECT_EQ(items[2].Name, "Ring Mode");
}

class RingDiscover : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_ = testing::FakeCloud::Start();
    client_ = cloud_->NewClient(NewHardwareID(), cloud_->IssueRefresh());
  }
  std::unique_ptr<testing::FakeCloud> cloud_;
  std::shared_ptr<Client> client_;
};

TEST_F(RingDiscover, NoDevicesNoItems) {
  auto items = Discover(Context::Background(), client_);
  ASSERT_TRUE(items) << items.error().Text();
  EXPECT_TRUE(items->empty());
  EXPECT_TRUE(cloud_->Requests(testing::Host::kLocation, "/api/v1/mode/location/L1").empty());
}

TEST_F(RingDiscover, ModesOnlyWithoutAnAlarmAndNamedByLocation) {
  cloud_->SetDevices(R"({
    "doorbots": [{"id": 1, "description": "Door", "location_id": "L1"}],
    "stickup_cams": [{"id": 2, "description": "Cam", "location_id": "L1"},
                     {"id": 3, "description": "Shed", "location_id": "L2"},
                     {"id": 4, "description": "Lot", "location_id": "L3"}],
    "other": [{"id": 6, "description": "Gate", "location_id": "L1", "kind": "intercom_handset_audio"}]})");
  cloud_->SetMode("L1", "home");
  cloud_->SetMode("L2", "disarmed", /*readOnly=*/true);
  // L3 has no mode: its read fails and gives no item.
  cloud_->SetLocations(R"({"user_locations":[{"location_id":"L1","name":"Cottage"}]})");
  auto items = Discover(Context::Background(), client_);
  ASSERT_TRUE(items) << items.error().Text();
  EXPECT_EQ(keys(*items), (std::vector<std::string>{"ring:camera:1", "ring:camera:2", "ring:camera:3",
                                                    "ring:camera:4", "ring:intercom:6", "ring:mode:L1"}));
  EXPECT_EQ(items->back().Name, "Cottage Mode");
  // Each location's mode read once.
  EXPECT_EQ(cloud_->Requests(testing::Host::kLocation, "/api/v1/mode/location/L1").size(), 1u);
}

TEST_F(RingDiscover, DeviceListRefused) {
  cloud_->Script(testing::Host::kAPI, "GET", "/clients_api/ring_devices",
                 platform::http::ServerResponse::Text(500, "down"));
  auto items = Discover(Context::Background(), client_);
  ASSERT_FALSE(items);
  EXPECT_NE(items.error().Text().find("500"), std::string::npos) << items.error().Text();
}

}  // namespace
}  // namespace brivanta::drivers::ring
