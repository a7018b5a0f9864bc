#pragma once
// What the running program tells the web pages about itself: the Matter
// node's homes and addresses, the HomeKit bridge with its accessories, child
// bridges, cameras and drivers, and the latest network scan.
//
// Thread-safety: plain values, made anew by each call of the providers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/discover/entry.h"
#include "internal/health/status.h"
#include "internal/ui/render.h"

namespace brivanta::ui {

// One accessory of a bridge.
struct Device {
  std::string Key{};  // the accessory's saved key on its bridge
  std::string Name;
  std::string Maker{};
  std::string Model{};
};

// A camera served on its own.
struct Camera {
  std::string Key;
  std::string Name;
  int Port = 0;
  bool Paired = false;
};

struct Child {
  std::string Name;
  int Port = 0;
  bool Paired = false;
  std::vector<Device> Devices;
};

struct BridgeStatus {
  int Port = 0;
  bool Paired = false;
  std::vector<Device> Devices;
  std::vector<Camera> Cameras;
  std::vector<Child> Children;
  std::vector<health::Status> Drivers;  // in registration order
};

struct Status {
  std::string Interface;
  std::vector<std::string> Addrs;
  int Port = 0;  // the Matter UDP port
  std::string TimeZone;
  std::vector<Home> Homes;
  std::string API;  // empty when the settings API is off
  std::optional<BridgeStatus> Bridge;  // none when the bridge is off
};

// A child bridge's or a camera's setup code.
struct CameraCode {
  std::string Name;
  std::string Text;  // the setup URI for a QR code
  bool Paired = false;
  bool Bridge = false;  // a child bridge, else a camera
};

using Discovery = discover::Discovery;

}  // namespace brivanta::ui
