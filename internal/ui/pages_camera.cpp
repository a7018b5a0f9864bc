// The HomeKit camera settings pages, and the settings part the device pages
// share: settings kept in the camera, read only when the user asks (reading
// wakes a battery camera), written back and read again, and the steering of
// a camera that turns.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <algorithm>
#include <charconv>
#include <limits>
#include <span>

#include "internal/ui/limiter.h"
#include "internal/ui/pages_camera.h"
#include "platform/json.h"

namespace brivanta::ui {

namespace {

// The longest a page waits for a camera.
constexpr std::chrono::seconds kCameraWait{90};

struct camTurnStep {
  std::string_view Value;
  std::string_view Label;
};
// The first is the default.
constexpr std::array<camTurnStep, 3> kCamTurnSteps = {{{"small", "A little"}, {"medium", "More"}, {"large", "A lot"}}};
constexpr std::array<std::string_view, 4> kCamDirections = {"left", "right", "up", "down"};

int camHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> camUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = camHex(s[i + 1]);
      const int lo = camHex(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// A decimal integer written without sign, blanks or leading "+".
std::optional<std::int64_t> camNumber(std::string_view s) {
  std::int64_t n = 0;
  if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

std::string camTrim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

View camSetting(const CameraSetting& s) {
  View v;
  v.Set("Key", s.Key).Set("Label", s.Label).Set("Help", s.Help).Set("HasHelp", !s.Help.empty()).Set("Value", s.Value);
  v.Set("Check", s.Kind == "check").Set("Action", s.Kind == "action").Set("Choice", s.Kind == "choice");
  const bool number = s.Kind != "check" && s.Kind != "action" && s.Kind != "choice";
  v.Set("Number", number).Set("Bounded", s.Kind == "number");
  v.Set("Min", s.Min).Set("Max", s.Max).Set("On", s.Value == "1");
  std::vector<View> choices;
  for (const Option& o : s.Choices) {
    choices.push_back(View().Set("Value", o.Value).Set("Label", o.Label).Set("Selected", o.Value == s.Value));
  }
  v.Set("Choices", View::List(std::move(choices)));
  return v;
}

}  // namespace

std::optional<FormValues> postedForm(std::string_view body) {
  FormValues out;
  while (!body.empty()) {
    const auto amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    auto key = camUnescape(pair.substr(0, eq));
    auto value = camUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value) return std::nullopt;
    out[std::move(*key)].push_back(std::move(*value));
  }
  return out;
}

std::optional<std::map<std::string, std::string>> cameraVals(std::string_view body) {
  auto form = postedForm(body);
  if (!form) return std::nullopt;
  std::map<std::string, std::string> out;
  for (auto& [k, vs] : *form) {
    if (!vs.empty() && !vs.back().empty()) out[k] = std::move(vs.back());
  }
  return out;
}

std::vector<cameraGroup> cameraGroups(const std::vector<CameraSetting>& settings) {
  std::vector<cameraGroup> out;
  for (const CameraSetting& s : settings) {
    if (out.empty() || out.back().Name != s.Group) out.push_back({s.Group, {}});
    out.back().Settings.push_back(s);
  }
  return out;
}

cameraOutcome cameraWritten(const std::function<void(std::string_view)>& logf, const Request& req,
                            std::string_view name, const std::vector<std::string>& problems,
                            const platform::Error* err) {
  cameraOutcome o;
  const std::string peer = clientHost(req.remote.String());
  if (err != nullptr) {
    logf(fmt::format("ui: {} settings: {}", name, err->Text()));
    o.Err = "Couldn't change the camera's settings: " + err->Text();
  } else if (!problems.empty()) {
    logf(fmt::format("ui: {} settings changed by {}, but: [{}]", name, peer, fmt::join(problems, " ")));
    o.Problems = problems;
  } else {
    logf(fmt::format("ui: {} settings changed by {}", name, peer));
    o.OK = "Saved in the camera.";
  }
  return o;
}

View cameraPart(int n, const std::string& name, const std::string& path, bool turns,
                        const std::vector<CameraSetting>& settings, const cameraOutcome& o) {
  std::vector<View> groups;
  for (const auto& g : cameraGroups(settings)) {
    std::vector<View> rows;
    for (const CameraSetting& s : g.Settings) rows.push_back(camSetting(s));
    groups.push_back(View().Set("Name", g.Name).Set("Settings", View::List(std::move(rows))));
  }
  std::vector<View> problems(o.Problems.begin(), o.Problems.end());
  View v;
  v.Set("N", n).Set("Name", name).Set("Path", path).Set("Turns", turns);
  v.Set("HasGroups", !groups.empty()).Set("Groups", View::List(std::move(groups)));
  v.Set("OK", o.OK).Set("HasOK", !o.OK.empty());
  v.Set("HasProblems", !problems.empty()).Set("Problems", View::List(std::move(problems)));
  v.Set("Err", o.Err).Set("HasErr", !o.Err.empty());
  return v;
}

std::optional<std::pair<int, std::string>> cameraPages::camera(const PathValues& values) const {
  if (!cfg_.CameraSettings || !cfg_.CameraSettings->Names) return std::nullopt;
  const auto it = values.find("n");
  if (it == values.end()) return std::nullopt;
  const auto n = camNumber(it->second);
  const auto names = cfg_.CameraSettings->Names();
  if (!n || *n >= static_cast<std::int64_t>(names.size())) return std::nullopt;
  return std::pair{static_cast<int>(*n), names[static_cast<std::size_t>(*n)]};
}

Response cameraPages::cameraPage(const Request&, const PathValues& values) {
  const auto cam = camera(values);
  if (!cam) return Response::Text(404, "404 page not found\n");
  page p;
  p.Title = cam->second;
  p.Nav = true;
  p.Data = cameraPart(cam->first, cam->second, fmt::format("/camera/{}", cam->first),
                   static_cast<bool>(cfg_.CameraSettings->Look), {}, {});
  return core_.render("camera", std::move(p));
}

Response cameraPages::cameraRead(const Request& req, const PathValues& values) {
  const auto cam = camera(values);
  if (!cam) return Response::Text(404, "404 page not found\n");
  cameraOutcome o;
  std::vector<CameraSetting> settings;
  if (cfg_.CameraSettings->Read) {
    auto [ctx, cancel] = platform::WithTimeout(req.ctx, kCameraWait);
    auto r = cfg_.CameraSettings->Read(ctx, cam->first);
    cancel();
    if (r) {
      settings = std::move(*r);
    } else {
      cfg_.Logf(fmt::format("ui: {} settings: {}", cam->second, r.error().Text()));
      o.Err = "Couldn't reach the camera: " + r.error().Text();
    }
  } else {
    o.Err = "Couldn't reach the camera: this camera's settings can't be read here";
  }
  return core_.part("camera-settings", cameraPart(cam->first, cam->second, fmt::format("/camera/{}", cam->first), false,
                                         settings, o));
}

Response cameraPages::cameraWrite(const Request& req, const PathValues& values) {
  const auto cam = camera(values);
  if (!cam) return Response::Text(404, "404 page not found\n");
  const auto vals = cameraVals(req.body);
  if (!vals) return Response::Text(400, "bad form\n");
  std::vector<CameraSetting> settings;
  cameraOutcome o;
  if (cfg_.CameraSettings->Write) {
    auto [ctx, cancel] = platform::WithTimeout(req.ctx, kCameraWait);
    auto r = cfg_.CameraSettings->Write(ctx, cam->first, *vals, core_.now());
    cancel();
    if (r) {
      settings = std::move(r->first);
      o = cameraWritten(cfg_.Logf, req, cam->second, r->second, nullptr);
    } else {
      o = cameraWritten(cfg_.Logf, req, cam->second, {}, &r.error());
    }
  } else {
    const platform::Error e = platform::Errorf("this camera's settings can't be changed here");
    o = cameraWritten(cfg_.Logf, req, cam->second, {}, &e);
  }
  return core_.part("camera-settings", cameraPart(cam->first, cam->second, fmt::format("/camera/{}", cam->first), false,
                                         settings, o));
}

Response cameraPages::cameraLook(const Request& req, const PathValues& values) {
  const auto cam = camera(values);
  if (!cam) return Response::Text(404, "404 page not found\n");
  const CameraSettings& cs = *cfg_.CameraSettings;
  if (!cs.Look || !cs.Turn || !cs.GoTo || !cs.Save) return Response::Text(404, "404 page not found\n");
  const auto wit = values.find("what");
  const std::string what = wit == values.end() ? std::string() : wit->second;
  if (what != "turn" && what != "view" && what != "look" && what != "save") {
    return Response::Text(404, "404 page not found\n");
  }
  const auto form = cameraVals(req.body);
  if (!form) return Response::Text(400, "bad form\n");
  auto posted = [&](const char* k) {
    const auto it = form->find(k);
    return it == form->end() ? std::string() : it->second;
  };
  std::string step(kCamTurnSteps.front().Value);
  for (const auto& s : kCamTurnSteps) {
    if (posted("step") == s.Value) step = s.Value;
  }
  const int n = cam->first;
  const std::string& name = cam->second;
  const std::string peer = clientHost(req.remote.String());

  std::string ok;
  bool saved = false;
  platform::Result<CameraLook> got = CameraLook{};
  auto [ctx, cancel] = platform::WithTimeout(req.ctx, kCameraWait);
  if (what == "turn") {
    const std::string dir = posted("dir");
    if (std::find(kCamDirections.begin(), kCamDirections.end(), dir) == kCamDirections.end()) {
      return Response::Text(400, "no such direction\n");
    }
    got = cs.Turn(ctx, n, dir, step);
    if (got) cfg_.Logf(fmt::format("ui: {} turned {} by {}", name, dir, peer));
  } else if (what == "view") {
    const auto id = camNumber(posted("view"));
    if (!id || *id < 1 || *id > std::numeric_limits<int>::max()) return Response::Text(400, "no such view\n");
    got = cs.GoTo(ctx, n, static_cast<int>(*id));
    if (got) {
      cfg_.Logf(fmt::format("ui: {} turned to view {} by {}", name, *id, peer));
      for (const CameraView& v : got->Views) {
        if (v.ID == *id) ok = "Turned to " + v.Name + ".";
      }
    }
  } else if (what == "look") {
    got = cs.Look(ctx, n);
  } else {
    const std::string viewName = camTrim(posted("name"));
    got = cs.Save(ctx, n, viewName);
    if (got) {
      cfg_.Logf(fmt::format("ui: {} view saved by {}", name, peer));
      ok = "Saved " + viewName + " in the camera.";
      saved = true;
    }
  }
  cancel();

  std::string err;
  if (!got) {
    cfg_.Logf(fmt::format("ui: {} pan and tilt: {}", name, got.error().Text()));
    err = "Couldn't do that: " + got.error().Text();
    ok.clear();
    saved = false;
  }
  // A failed call gives no look of its own, so its controls stay hidden.
  const CameraLook look = got ? *got : CameraLook{};
  const bool shown = static_cast<bool>(got) || !look.Picture.empty() || !look.Views.empty();

  std::vector<View> views;
  for (const CameraView& v : look.Views) views.push_back(View().Set("ID", v.ID).Set("Name", v.Name));
  std::vector<View> steps;
  for (const auto& s : kCamTurnSteps) {
    steps.push_back(View().Set("Value", s.Value).Set("Label", s.Label).Set("Checked", s.Value == step));
  }
  View v;
  v.Set("N", n).Set("Name", name).Set("Shown", shown);
  // Base64 holds nothing the template's escaping changes, so the address is
  // drawn as plain text.
  std::string picture;
  if (!look.Picture.empty()) {
    picture = "data:image/jpeg;base64," +
              platform::json::Base64(std::span(reinterpret_cast<const std::uint8_t*>(look.Picture.data()),
                                               look.Picture.size()));
  }
  v.Set("HasPicture", !picture.empty()).Set("Picture", picture);
  v.Set("HasViews", !views.empty()).Set("Views", View::List(std::move(views))).Set("Fixed", look.Fixed);
  v.Set("Step", step).Set("Steps", View::List(std::move(steps)));
  v.Set("OK", ok).Set("HasOK", !ok.empty()).Set("Err", err).Set("HasErr", !err.empty()).Set("Saved", saved).Set("CanRestart", static_cast<bool>(cfg_.Restart));
  return core_.part("camera-look", v);
}

void cameraPages::Routes(Router& r) {
  r.Add("GET /camera/{n}", Access::kSession, handle(this, &cameraPages::cameraPage));
  r.Add("POST /camera/{n}/read", Access::kSession, handle(this, &cameraPages::cameraRead));
  r.Add("POST /camera/{n}", Access::kSession, handle(this, &cameraPages::cameraWrite));
  r.Add("POST /camera/{n}/ptz/{what}", Access::kSession, handle(this, &cameraPages::cameraLook));
}

}  // namespace brivanta::ui
