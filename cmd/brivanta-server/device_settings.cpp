// The device pages' provider: the generic dispatch over the driver table's
// rows and the built-in makers' pages.
#include "cmd/brivanta-server/device_settings.h"

#include <map>
#include <memory>
#include <string_view>

#include "internal/drivers/hue/glue/fade_page.h"
#include "internal/drivers/ring/pages.h"
#include "internal/virtual/cards.h"

namespace brivanta {

namespace {

// A maker the program builds in, with device pages of the same record as a
// driver-table row's, bound to the bridge directory: keys whose part before
// the first ':' (the whole key without one) is the name are its.
struct builtinDevices {
  std::string_view name;
  driver::driverDevices devices;
};

// The built-in makers' pages, in the order the device list shows them.
std::vector<builtinDevices> builtinPages(const std::string& dir, const drivers::ring::ringClients& clients) {
  namespace ring = drivers::ring;
  namespace hue = drivers::hue::glue;
  return {
      {"ring",
       {.List = ring::ringRefs,
        .Page = [](const accounts::Accounts& a, const std::string& key) { return ring::ringPage(key, a); },
        .Save = [](const std::string& d, const std::string& key, const ui::Object& values) -> platform::Result<void> {
          // Ring's saves have only ever answered keys with its colon.
          if (!key.starts_with("ring:")) return platform::Fail(platform::Errorf("no device {}", key));
          return ring::ringSave(d, key, values);
        },
        .CameraRead = [clients](const platform::Context& ctx, const std::string& d,
                                const std::string& key) { return ring::ringCameraSettings(ctx, d, key, clients); },
        .CameraWrite = [clients](const platform::Context& ctx, const std::string& d, const std::string& key,
                                 const std::map<std::string, std::string>& values) {
          return ring::ringCameraSettingsWrite(ctx, d, key, clients, values);
        }}},
      {"virtual",
       {.List =
            [](const accounts::Accounts& a) {
              std::vector<ui::DeviceRef> out;
              for (const auto& v : a.Virtual) {
                out.push_back({"virtual:" + v.ID, v.Name, "Brivanta", "Virtual " + v.Kind});
              }
              return out;
            },
        .Page = [](const accounts::Accounts& a, const std::string& key) { return virtualdev::virtualPage(key, a); },
        .Save = virtualdev::virtualSave,
        .CameraRead = {},
        .CameraWrite = {}}},
      {"hue",
       {.List = [dir](const accounts::Accounts&) { return hue::hueFadeRefs(dir); },
        .Page = [dir](const accounts::Accounts&, const std::string& key) { return hue::hueFadePage(dir, key); },
        .Save = hue::hueFadeSave,
        .CameraRead = {},
        .CameraWrite = {}}},
  };
}

// Everything the provider sends calls to.
struct dsMakers {
  const driver::driverTables* rows;
  std::vector<builtinDevices> builtin;

  // The device record of key: its driver row's, else its built-in maker's;
  // null when none.
  [[nodiscard]] const driver::driverDevices* owner(std::string_view key) const {
    if (const driver::driver* row = rows->keyDriver(key)) return row->Devices;
    const auto colon = key.find(':');
    const std::string_view prefix = colon == std::string_view::npos ? key : key.substr(0, colon);
    for (const auto& b : builtin) {
      if (b.name == prefix) return &b.devices;
    }
    return nullptr;
  }

  // The record that takes the camera calls of key: its driver row's, else
  // the first built-in maker's with camera settings. Ring's cameras were
  // the only built-in ones, so every camera call no row claims has always
  // gone to Ring, which refuses the keys that are no camera of its.
  [[nodiscard]] const driver::driverDevices* cameraOwner(std::string_view key) const {
    if (const driver::driver* row = rows->keyDriver(key)) return row->Devices;
    for (const auto& b : builtin) {
      if (b.devices.CameraRead) return &b.devices;
    }
    return nullptr;
  }
};

}  // namespace

ui::DeviceSettings deviceSettings(std::string dir, const driver::driverTables& drivers, drivers::ring::ringClients clients) {
  auto m = std::make_shared<const dsMakers>(dsMakers{&drivers, builtinPages(dir, clients)});
  ui::DeviceSettings d;
  d.List = [dir, m] {
    std::vector<ui::DeviceRef> out;
    auto a = accounts::Load(dir);
    if (!a) return out;
    std::vector<const driver::driverDevices*> all;
    for (const auto& b : m->builtin) all.push_back(&b.devices);
    for (const auto& row : m->rows->rows) all.push_back(row.Devices);
    for (const driver::driverDevices* dev : all) {
      if (dev == nullptr || !dev->List) continue;
      auto more = dev->List(*a);
      out.insert(out.end(), more.begin(), more.end());
    }
    return out;
  };
  d.Page = [dir, m](const std::string& key) -> std::pair<ui::DevicePage, bool> {
    auto a = accounts::Load(dir);
    if (!a) return {ui::DevicePage{}, false};
    const driver::driverDevices* dev = m->owner(key);
    if (dev == nullptr || !dev->Page) return {ui::DevicePage{}, false};
    return dev->Page(*a, key);
  };
  d.Save = [dir, m](const std::string& key, const ui::Object& values) -> platform::Result<void> {
    const driver::driverDevices* dev = m->owner(key);
    if (dev == nullptr || !dev->Save) return platform::Fail(platform::Errorf("no device {}", key));
    return dev->Save(dir, key, values);
  };
  d.CameraRead = [dir, m](const platform::Context& ctx,
                          const std::string& key) -> platform::Result<std::vector<ui::CameraSetting>> {
    const driver::driverDevices* dev = m->cameraOwner(key);
    if (dev == nullptr || !dev->CameraRead) {
      return platform::Fail(platform::Errorf("no camera settings for {}", key));
    }
    return dev->CameraRead(ctx, dir, key);
  };
  d.CameraWrite = [dir, m](const platform::Context& ctx, const std::string& key,
                           const std::map<std::string, std::string>& values)
      -> platform::Result<std::pair<std::vector<ui::CameraSetting>, std::vector<std::string>>> {
    const driver::driverDevices* dev = m->cameraOwner(key);
    if (dev == nullptr || !dev->CameraWrite) {
      return platform::Fail(platform::Errorf("no camera settings for {}", key));
    }
    return dev->CameraWrite(ctx, dir, key, values);
  };
  return d;
}

}  // namespace brivanta
