#pragma once
// device is one bridged device: one HomeKit service shown as one Matter
// endpoint, with the Matter clusters of its kind and the HomeKit
// characteristics they follow. newDevice decides from the service's type and
// characteristics which Matter device type it becomes.
//
// Thread-safety: the fields are set before the device is added to the node
// and only read afterwards, except seen and the pending requests (want*),
// which the bridge's lock guards. The clusters and characteristics have their
// own locks.
// Lifetime: owned by the Bridge; the clusters are shared with the node.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pellow/hap/accessory.h"
#include "pellow/hap/service.h"
#include "platform/clock.h"
#include "tandrel/cluster/basic_information.h"
#include "tandrel/cluster/color_control.h"
#include "tandrel/cluster/door_lock.h"
#include "tandrel/cluster/level_control.h"
#include "tandrel/cluster/on_off.h"
#include "tandrel/cluster/sensors.h"
#include "tandrel/cluster/thermostat.h"
#include "tandrel/cluster/valve.h"
#include "tandrel/dm/node.h"

namespace brivanta::matterbridge {

using CharPtr = std::shared_ptr<pellow::hap::Characteristic>;

// A HomeKit colour: hue in degrees, saturation in percent, mireds.
struct hkColor {
  double hue = 0;
  double sat = 0;
  std::int64_t ct = 0;
};

// The Matter device types the bridge gives.
inline constexpr std::uint32_t kContactSensor = 0x0015, kLeakDetector = 0x0043, kOccupancySensor = 0x0107,
                               kTemperatureSensor = 0x0302, kHumiditySensor = 0x0307, kPlugInUnit = 0x010A,
                               kOnOffLight = 0x0100, kDimmableLight = 0x0101, kColorTemperatureLight = 0x010C,
                               kExtendedColorLight = 0x010D, kDoorLock = 0x000A, kThermostat = 0x0301,
                               kWaterValve = 0x0042, kBridgedNode = 0x0013;

struct device {
  std::string key;  // bridge "/" AID "/" IID
  std::string bridge;
  std::uint64_t aid = 0;
  std::uint64_t iid = 0;
  std::uint16_t ep = 0;
  tandrel::dm::DeviceType kind;
  std::shared_ptr<pellow::hap::Accessory> acc;
  CharPtr main;  // the characteristic the kind follows
  std::shared_ptr<tandrel::cluster::BridgedDeviceBasicInformation> info;

  // Exactly one of these is set; level and color only beside onoff.
  std::shared_ptr<tandrel::cluster::BooleanState> bs;
  std::shared_ptr<tandrel::cluster::OccupancySensing> occ;
  std::shared_ptr<tandrel::cluster::TemperatureMeasurement> temp;
  std::shared_ptr<tandrel::cluster::RelativeHumidityMeasurement> rh;
  std::shared_ptr<tandrel::cluster::OnOff> onoff;
  std::shared_ptr<tandrel::cluster::ValveControl> valve;
  std::shared_ptr<tandrel::cluster::DoorLock> lock;
  std::shared_ptr<tandrel::cluster::Thermostat> th;

  std::shared_ptr<tandrel::cluster::LevelControl> level;
  CharPtr bright;
  std::shared_ptr<tandrel::cluster::ColorControl> color;
  CharPtr hue, sat, ct;  // hue and sat only as a pair
  std::uint16_t miredLo = 140, miredHi = 500;

  bool leak = false;  // bs is a leak sensor (else a contact sensor)
  CharPtr inUse, setDur, fault;
  CharPtr lockTarget;
  CharPtr localT, setp, heatCool;

  // Guarded by the bridge's lock.
  hkColor seen;
  std::optional<std::uint32_t> wantDur;
  bool wantDurSet = false;
  std::int64_t wantLock = 0;
  bool wantLockSet = false;
  std::optional<tandrel::cluster::SystemMode> wantMode;
  std::optional<std::int16_t> wantTemp;
};

// The device a service becomes, or null for a service the bridge does not
// show (hidden, an unknown type, a required characteristic missing, a
// thermostat that can neither heat nor cool). Identity fields (key, ep, info)
// are left to the caller. The timed clusters run on clock, which must outlive
// them.
[[nodiscard]] std::unique_ptr<device> newDevice(const pellow::hap::Service& s, platform::Clock& clock);

// The HomeKit colour of a colour light now.
[[nodiscard]] hkColor snap(const device& d);
// The Matter colour of HomeKit's: hue and saturation unless the
// colour-temperature mode is wanted (and possible), or there is no hue.
[[nodiscard]] tandrel::cluster::Color fromHK(const device& d, bool temperature);

}  // namespace brivanta::matterbridge
