#pragma once
// The records the Hue bridge client reads and sends: the bridge's identity,
// light resources, light changes, rooms and zones, lamp devices, dials and
// their turns, and the Zigbee network. Plain values.
//
// Thread-safety: values; no shared state.
#include <optional>
#include <string>
#include <vector>

#include "internal/drivers/hue/light/color.h"

namespace brivanta::drivers::hue::light {

// The bridge's identity as /api/config gives it.
struct BridgeConfig {
  std::string Name;
  std::string BridgeID;
  std::string ModelID;
  std::string SWVersion;
  std::string APIVersion;
};

// One CLIP v2 light resource.
struct Resource {
  struct Ref {
    std::string RID;
    std::string RType;
  };
  struct ColorBlock {
    light::XY XY;
    std::optional<light::Gamut> Gamut;
    std::string Type;
  };
  struct Temperature {
    std::optional<int> Mirek;
    bool MirekValid = false;
    struct {
      int Min = 0;
      int Max = 0;
    } MirekSchema;
  };
  std::string ID;
  std::string IDv1;
  struct {
    std::string Name;
  } Metadata;
  Ref Owner;
  std::string Room;  // filled from the rooms; not in the JSON
  struct {
    bool On = false;
  } On;
  struct {
    double Brightness = 0;
    double MinDimLevel = 0;
  } Dimming;
  std::optional<ColorBlock> Color;
  std::optional<Temperature> ColorTemperature;
};

// The general light command of the Hue bulbs; absent fields are not sent.
struct Change {
  std::optional<bool> On{};
  std::optional<double> Brightness{};
  std::optional<int> Mirek{};
  std::optional<light::XY> XY{};
};

// A room or zone.
struct Zone {
  std::string ID;
  std::string Name;
  std::vector<std::string> LightIDs;  // in the bridge's light order
  std::string GroupedLight;           // empty when it has none
};

// One lamp device, for the lamp-naming provider.
struct Device {
  std::string ID;
  std::string Name;
  std::string Room;  // empty when in no room
};

// One Hue dial (relative_rotary).
struct Rotary {
  std::string ID;
  std::string Device;
  std::string Name;  // the device's name, or "Hue dial"
  friend bool operator==(const Rotary&, const Rotary&) = default;
};

// One turn of a dial.
struct Turn {
  std::string Rotary;
  bool Clockwise = false;
  int Steps = 0;
  bool Start = false;  // the report's action was "start"
  friend bool operator==(const Turn&, const Turn&) = default;
};

// The bridge's Zigbee network.
struct Zigbee {
  std::string ID;  // the zigbee_connectivity resource's ID
  int Channel = 0;
  bool Changing = false;
};

// The channels a bridge's network may be moved to, in this order.
inline constexpr int kZigbeeChannels[] = {11, 15, 20, 25};

}  // namespace brivanta::drivers::hue::light
