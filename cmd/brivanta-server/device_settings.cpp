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

// The device pages of one maker the program builds in, as the driver table's
// rows carry theirs: keys whose part before the first ':' (the whole key
// without one) is the name go to its functions. Any function may be empty.
struct builtinDevices {
  std::string_view name;
  std::function<std::vector<ui::DeviceRef>(const std::string& dir, const accounts::Accounts&)> list;
  std::function<std::pair<ui::DevicePage, bool>(const std::string& dir, const accounts::Accounts&,
                                                const std::string& key)>
      page;
  std::function<platform::Result<void>(const std::string& dir, const std::string& key, const ui::Object&)> save;
  std::function<platform::Result<std::vector<ui::CameraSetting>>(const platform::Context&, const std::string& dir,
                                                                 const std::string& key)>
      cameraRead;
  std::function<platform::Result<std::pair<std::vector<ui::CameraSetting>, std::vector<std::string>>>(
      const platform::Context&, const std::string& dir, const std::string& key,
      const std::map<std::string, std::string>&)>
      cameraWrite;
};

// The built-in makers' pages, in the order the device list shows them.
std::vector<builtinDevices> builtinPages(const drivers::ring::ringClients& clients) {
  namespace ring = drivers::ring;
  namespace hue = drivers::hue::glue;
  return {
      {.name = "ring",
       .list = [](const std::string&, const accounts::Accounts& a) { return ring::ringRefs(a); },
       .page = [](const std::string&, const accounts::Accounts& a,
                  const std::string& key) { return ring::ringPage(key, a); },
       .save = [](const std::string& dir, const std::string& key,
                  const ui::Object& values) -> platform::Result<void> {
         // Ring's saves have only ever answered keys with its colon.
         if (!key.starts_with("ring:")) return platform::Fail(platform::Errorf("no device {}", key));
         return ring::ringSave(dir, key, values);
       },
       .cameraRead = [clients](const platform::Context& ctx, const std::string& dir,
                               const std::string& key) { return ring::ringCameraSettings(ctx, dir, key, clients); },
       .cameraWrite = [clients](const platform::Context& ctx, const std::string& dir, const std::string& key,
                                const std::map<std::string, std::string>& values) {
         return ring::ringCameraSettingsWrite(ctx, dir, key, clients, values);
       }},
      {.name = "virtual",
       .list =
           [](const std::string&, const accounts::Accounts& a) {
             std::vector<ui::DeviceRef> out;
             for (const auto& v : a.Virtual) {
               out.push_back({"virtual:" + v.ID, v.Name, "Brivanta", "Virtual " + v.Kind});
             }
             return out;
           },
       .page = [](const std::string&, const accounts::Accounts& a,
                  const std::string& key) { return virtualdev::virtualPage(key, a); },
       .save = virtualdev::virtualSave,
       .cameraRead = {},
       .cameraWrite = {}},
      {.name = "hue",
       .list = [](const std::string& dir, const accounts::Accounts&) { return hue::hueFadeRefs(dir); },
       .page = [](const std::string& dir, const accounts::Accounts&,
                  const std::string& key) { return hue::hueFadePage(dir, key); },
       .save = hue::hueFadeSave,
       .cameraRead = {},
       .cameraWrite = {}},
  };
}

std::string_view dsPrefix(std::string_view key) {
  const auto colon = key.find(':');
  return colon == std::string_view::npos ? key : key.substr(0, colon);
}

// The entry of key; null when none.
const builtinDevices* dsOwner(const std::vector<builtinDevices>& pages, std::string_view key) {
  const std::string_view prefix = dsPrefix(key);
  for (const auto& p : pages) {
    if (p.name == prefix) return &p;
  }
  return nullptr;
}

// The entry that takes the camera calls of key: its own, when it has camera
// settings, else the first that has. Ring's cameras were the only built-in
// ones, so every camera call no driver row claims has always gone to Ring,
// which refuses the keys that are no camera of its.
const builtinDevices* dsCameraOwner(const std::vector<builtinDevices>& pages, std::string_view key) {
  if (const builtinDevices* own = dsOwner(pages, key); own != nullptr && own->cameraRead) return own;
  for (const auto& p : pages) {
    if (p.cameraRead) return &p;
  }
  return nullptr;
}

}  // namespace

ui::DeviceSettings deviceSettings(std::string dir, const driverTables& drivers, drivers::ring::ringClients clients) {
  ui::DeviceSettings d;
  const driverTables* t = &drivers;
  auto pages = std::make_shared<const std::vector<builtinDevices>>(builtinPages(clients));
  d.List = [dir, t, pages] {
    std::vector<ui::DeviceRef> out;
    auto a = accounts::Load(dir);
    if (!a) return out;
    for (const auto& p : *pages) {
      if (!p.list) continue;
      auto more = p.list(dir, *a);
      out.insert(out.end(), more.begin(), more.end());
    }
    for (const auto& row : t->rows) {
      if (row.Devices == nullptr || !row.Devices->List) continue;
      auto more = row.Devices->List(*a);
      out.insert(out.end(), more.begin(), more.end());
    }
    return out;
  };
  d.Page = [dir, t, pages](const std::string& key) -> std::pair<ui::DevicePage, bool> {
    auto a = accounts::Load(dir);
    if (!a) return {ui::DevicePage{}, false};
    if (const driver* row = t->keyDriver(key)) {
      if (!row->Devices->Page) return {ui::DevicePage{}, false};
      return row->Devices->Page(*a, key);
    }
    const builtinDevices* p = dsOwner(*pages, key);
    if (p == nullptr || !p->page) return {ui::DevicePage{}, false};
    return p->page(dir, *a, key);
  };
  d.Save = [dir, t, pages](const std::string& key, const ui::Object& values) -> platform::Result<void> {
    if (const driver* row = t->keyDriver(key)) {
      if (!row->Devices->Save) return platform::Fail(platform::Errorf("no device {}", key));
      return row->Devices->Save(dir, key, values);
    }
    const builtinDevices* p = dsOwner(*pages, key);
    if (p == nullptr || !p->save) return platform::Fail(platform::Errorf("no device {}", key));
    return p->save(dir, key, values);
  };
  d.CameraRead = [dir, t, pages](const platform::Context& ctx,
                                 const std::string& key) -> platform::Result<std::vector<ui::CameraSetting>> {
    if (const driver* row = t->keyDriver(key)) {
      if (!row->Devices->CameraRead) return platform::Fail(platform::Errorf("no camera settings for {}", key));
      return row->Devices->CameraRead(ctx, dir, key);
    }
    const builtinDevices* p = dsCameraOwner(*pages, key);
    if (p == nullptr) return platform::Fail(platform::Errorf("no camera settings for {}", key));
    return p->cameraRead(ctx, dir, key);
  };
  d.CameraWrite = [dir, t, pages](const platform::Context& ctx, const std::string& key,
                                  const std::map<std::string, std::string>& values)
      -> platform::Result<std::pair<std::vector<ui::CameraSetting>, std::vector<std::string>>> {
    if (const driver* row = t->keyDriver(key)) {
      if (!row->Devices->CameraWrite) return platform::Fail(platform::Errorf("no camera settings for {}", key));
      return row->Devices->CameraWrite(ctx, dir, key, values);
    }
    const builtinDevices* p = dsCameraOwner(*pages, key);
    if (p == nullptr || !p->cameraWrite) return platform::Fail(platform::Errorf("no camera settings for {}", key));
    return p->cameraWrite(ctx, dir, key, values);
  };
  return d;
}

}  // namespace brivanta
