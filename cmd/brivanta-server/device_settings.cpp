// The device pages' provider: the generic dispatch over the catalogue's
// built-in makers and the driver table's rows.
#include "cmd/brivanta-server/device_settings.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string_view>

namespace brivanta {

namespace {

// A built-in maker's device pages: keys whose part before the first ':'
// (the whole key without one) is the name are its.
struct builtinPages {
  std::string name;
  int place;
  std::shared_ptr<const driver::driverDevices> devices;
};

// Everything the provider sends calls to.
struct dsMakers {
  const driver::driverTables* rows;
  std::vector<builtinPages> builtin;  // by their place on the device list

  // The device record of key: its driver row's, else its built-in maker's;
  // null when none.
  [[nodiscard]] const driver::driverDevices* owner(std::string_view key) const {
    if (const driver::driver* row = rows->keyDriver(key)) return row->Devices;
    const auto colon = key.find(':');
    const std::string_view prefix = colon == std::string_view::npos ? key : key.substr(0, colon);
    for (const auto& b : builtin) {
      if (b.name == prefix) return b.devices.get();
    }
    return nullptr;
  }

  // The record that takes the camera calls of key: its driver row's, else
  // the first built-in maker's with camera settings. Only one built-in maker
  // has camera settings, so every camera call no row claims has always gone
  // to it, and it refuses the keys that are no camera of its.
  [[nodiscard]] const driver::driverDevices* cameraOwner(std::string_view key) const {
    if (const driver::driver* row = rows->keyDriver(key)) return row->Devices;
    for (const auto& b : builtin) {
      if (b.devices->CameraRead) return b.devices.get();
    }
    return nullptr;
  }
};

std::vector<builtinPages> pagesOf(const std::vector<driver::builtinMaker>& builtins) {
  std::vector<builtinPages> out;
  for (const auto& m : builtins) {
    if (m.Pages && m.DevicePlace >= 0) out.push_back({m.Row.Name, m.DevicePlace, m.Pages});
  }
  std::ranges::stable_sort(out, {}, &builtinPages::place);
  return out;
}

}  // namespace

ui::DeviceSettings deviceSettings(std::string dir, const driver::driverTables& drivers,
                                  const std::vector<driver::builtinMaker>& builtins) {
  auto m = std::make_shared<const dsMakers>(dsMakers{&drivers, pagesOf(builtins)});
  ui::DeviceSettings d;
  d.List = [dir, m] {
    std::vector<ui::DeviceRef> out;
    auto a = accounts::Load(dir);
    if (!a) return out;
    std::vector<const driver::driverDevices*> all;
    for (const auto& b : m->builtin) all.push_back(b.devices.get());
    for (const auto& row : m->rows->rows) all.push_back(row.Devices);
    for (const driver::driverDevices* dev : all) {
      if (dev == nullptr || !dev->List) continue;
      auto more = dev->List(dir, *a);
      out.insert(out.end(), more.begin(), more.end());
    }
    return out;
  };
  d.Page = [dir, m](const std::string& key) -> std::pair<ui::DevicePage, bool> {
    auto a = accounts::Load(dir);
    if (!a) return {ui::DevicePage{}, false};
    const driver::driverDevices* dev = m->owner(key);
    if (dev == nullptr || !dev->Page) return {ui::DevicePage{}, false};
    return dev->Page(dir, *a, key);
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
