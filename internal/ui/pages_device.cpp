// The device settings pages: what a device is, its saved choices (stored for
// the next start) and, for a camera, the settings kept in the device itself.
// The pages know no maker: the Devices provider answers for every key.
#include <fmt/format.h>

#include "internal/ui/pages_camera.h"
#include "internal/ui/pages_device.h"

namespace brivanta::ui {

namespace {

// A device page's form is small; anything bigger is no browser's post.
constexpr std::size_t kDeviceBodyMax = 64 * 1024;
constexpr std::chrono::seconds kDeviceCameraWait{90};

// "/device/" and the key as one path segment; ":" may stand in a segment
// as it is, and device keys are full of them.
std::string devicePath(const std::string& key) {
  const std::string escaped = pathEscape(key);
  std::string out = "/device/";
  out.reserve(out.size() + escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped.compare(i, 3, "%3A") == 0) {
      out += ':';
      i += 2;
    } else {
      out += escaped[i];
    }
  }
  return out;
}

}  // namespace

std::pair<DevicePage, bool> devicePages::device(const std::string& key) const {
  if (!cfg_.Devices || !cfg_.Devices->Page || key.empty()) return {DevicePage{}, false};
  return cfg_.Devices->Page(key);
}

View devicePages::deviceView(const std::string& key, const Object& values, const DevicePage& page) const {
  std::vector<View> facts;
  for (const Fact& f : page.Facts) facts.push_back(View().Set("Label", f.Label).Set("Value", f.Value));
  std::vector<View> actions;
  for (const DeviceAction& a : page.Actions) {
    actions.push_back(
        View().Set("Title", a.Title).Set("About", a.About).Set("Label", a.Label).Set("Href", safeURL(a.Href)));
  }
  const bool camera = page.Camera && cfg_.Devices && cfg_.Devices->CameraRead && cfg_.Devices->CameraWrite;
  View v;
  v.Set("Name", page.Name).Set("Maker", page.Maker).Set("HasMaker", !page.Maker.empty()).Set("What", page.What);
  v.Set("Facts", View::List(std::move(facts))).Set("HasFacts", !page.Facts.empty());
  v.Set("Add", page.Add).Set("HasAdd", !page.Add.empty()).Set("AddHref", page.Add.empty() ? std::string() : "/add/" + pathEscape(page.Add));
  v.Set("Camera", camera).Set("Actions", View::List(std::move(actions)));
  v.Set("Path", devicePath(key));
  v.Set("HasForm", page.Form.has_value());
  if (page.Form) v.Set("View", page.Form->view(values).View());
  const bool restarting = core_.restarting();
  std::string note;
  if (!cfg_.Restart) {
    note = "A restart puts what you save to use.";
  } else if (!restarting) {
    note = "Saving restarts the helper by itself to use it, which takes about a minute.";
  }
  v.Set("HasSaveNote", !note.empty()).Set("SaveNote", note);
  return v;
}

std::optional<std::pair<std::string, DevicePage>> devicePages::deviceCamera(const PathValues& values) const {
  const auto it = values.find("key");
  if (it == values.end()) return std::nullopt;
  auto [pg, found] = device(it->second);
  if (!found || !pg.Camera || !cfg_.Devices->CameraRead || !cfg_.Devices->CameraWrite) return std::nullopt;
  return std::pair{it->second, std::move(pg)};
}

Response devicePages::devicePage(const Request&, const PathValues& values) {
  const auto it = values.find("key");
  const std::string key = it == values.end() ? std::string() : it->second;
  auto [pg, found] = device(key);
  if (!found) return Response::Text(404, "404 page not found\n");
  page p;
  p.Title = pg.Name;
  p.Nav = true;
  p.Data = deviceView(key, pg.Values.value_or(Object{}), pg);
  return core_.render("device", std::move(p));
}

Response devicePages::devicePost(const Request& req, const PathValues& values) {
  return devicePosted(req, values, req.body.size() > kDeviceBodyMax);
}

Response devicePages::deviceTooBig(const Request& req, const PathValues& values) {
  return devicePosted(req, values, true);
}

Response devicePages::devicePosted(const Request& req, const PathValues& values, bool tooBig) {
  const auto it = values.find("key");
  const std::string key = it == values.end() ? std::string() : it->second;
  auto [pg, found] = device(key);
  if (!found || !pg.Form || !cfg_.Devices->Save) return Response::Text(404, "404 page not found\n");
  page p;
  p.Title = pg.Name;
  p.Nav = true;
  // The provider's object stays as it was; the copy takes what was typed.
  Object copy = pg.Values.value_or(Object{});

  platform::Result<void> r;
  if (tooBig) {
    r = platform::Fail(platform::Errorf("http: request body too large"));
  } else if (auto posted = postedForm(req.body); !posted) {
    r = platform::Fail(platform::Errorf("the page's form didn't arrive whole"));
  } else {
    r = pg.Form->apply(copy, *posted);
    if (r) r = cfg_.Devices->Save(key, copy);
  }
  if (!r) {
    p.Error = "Not saved: " + r.error().Text();
    p.Data = deviceView(key, copy, pg);
    return core_.render("device", std::move(p));
  }
  cfg_.Logf(fmt::format("ui: settings of {} saved", key));
  p.Restarting = core_.savedForNextStart("Settings of " + pg.Name, fmt::format("settings of {} saved", key));
  p.Flash = p.Restarting ? "Saved. The helper restarts by itself to use it, which takes about a minute."
                         : "Saved. Restart the helper to use it.";
  auto [fresh, again] = device(key);
  if (again) {
    p.Title = fresh.Name;
    p.Data = deviceView(key, fresh.Values.value_or(Object{}), fresh);
  } else {
    p.Data = deviceView(key, copy, pg);
  }
  return core_.render("device", std::move(p));
}

Response devicePages::deviceCameraTooBig(const Request&, const PathValues& values) {
  if (!deviceCamera(values)) return Response::Text(404, "404 page not found\n");
  return Response::Text(400, "bad form\n");
}

Response devicePages::deviceCameraRead(const Request& req, const PathValues& values) {
  const auto dev = deviceCamera(values);
  if (!dev) return Response::Text(404, "404 page not found\n");
  const auto& [key, pg] = *dev;
  cameraOutcome o;
  std::vector<CameraSetting> settings;
  auto [ctx, cancel] = platform::WithTimeout(req.ctx, kDeviceCameraWait);
  auto r = cfg_.Devices->CameraRead(ctx, key);
  cancel();
  if (r) {
    settings = std::move(*r);
  } else {
    cfg_.Logf(fmt::format("ui: {} settings: {}", key, r.error().Text()));
    o.Err = "Couldn't reach the camera: " + r.error().Text();
  }
  return core_.part("camera-settings", cameraPart(0, pg.Name, devicePath(key) + "/camera", false, settings, o));
}

Response devicePages::deviceCameraWrite(const Request& req, const PathValues& values) {
  const auto dev = deviceCamera(values);
  if (!dev) return Response::Text(404, "404 page not found\n");
  const auto& [key, pg] = *dev;
  if (req.body.size() > kDeviceBodyMax) return Response::Text(400, "bad form\n");
  const auto vals = cameraVals(req.body);
  if (!vals) return Response::Text(400, "bad form\n");
  std::vector<CameraSetting> settings;
  cameraOutcome o;
  auto [ctx, cancel] = platform::WithTimeout(req.ctx, kDeviceCameraWait);
  auto r = cfg_.Devices->CameraWrite(ctx, key, *vals);
  cancel();
  if (r) {
    settings = std::move(r->first);
    o = cameraWritten(cfg_.Logf, req, key, r->second, nullptr);
  } else {
    o = cameraWritten(cfg_.Logf, req, key, {}, &r.error());
  }
  return core_.part("camera-settings", cameraPart(0, pg.Name, devicePath(key) + "/camera", false, settings, o));
}

void devicePages::Routes(Router& r) {
  r.Add("GET /device/{key}", Access::kSession, handle(this, &devicePages::devicePage));
  r.Add("POST /device/{key}", Access::kSession, handle(this, &devicePages::devicePost),
        handle(this, &devicePages::deviceTooBig));
  r.Add("POST /device/{key}/camera/read", Access::kSession, handle(this, &devicePages::deviceCameraRead));
  r.Add("POST /device/{key}/camera", Access::kSession, handle(this, &devicePages::deviceCameraWrite),
        handle(this, &devicePages::deviceCameraTooBig));
}

}  // namespace brivanta::ui
