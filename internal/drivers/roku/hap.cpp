#include "internal/drivers/roku/hap.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "internal/lights/skeleton.h"

namespace brivanta::drivers::roku {

using platform::Fail;
using platform::Result;

namespace {

constexpr auto kCommandLimit = std::chrono::seconds(5);

}  // namespace

std::string Key(std::string_view id) { return "roku:" + std::string(id); }

std::int64_t inputType(std::string_view app) {
  if (app == "tvinput.dtv") return television::kTuner;
  if (app.starts_with("tvinput.hdmi")) return television::kHDMI;
  if (app.starts_with("tvinput.")) return television::kOther;
  return television::kApplication;
}

std::string_view remoteKey(std::int64_t value) {
  switch (value) {
    case television::kArrowUp: return "Up";
    case television::kArrowDown: return "Down";
    case television::kArrowLeft: return "Left";
    case television::kArrowRight: return "Right";
    case television::kSelect: return "Select";
    case television::kBack:
    case television::kExit: return "Back";
    case television::kPlayPause: return "Play";
    case television::kInformation: return "Info";
    default: return {};
  }
}

std::string firmware(std::string_view version) { return lights::firmware(version); }

Device::Device(Client c, platform::LogFunc logf, Config saved, platform::Clock& clock)
    : client_(std::move(c)),
      logf_(logf ? std::move(logf) : platform::LogFunc([](std::string_view) {})),
      cfg_(std::move(saved)),
      clock_(clock) {}

Result<void> Device::press(std::string_view key) {
  return lights::write(mu_, kCommandLimit, logf_, "roku", lights::who(cfg_.Name, cfg_.ID),
                       [this, key](const platform::Context& ctx) { return client_.Keypress(ctx, key); });
}

Result<void> Device::Power(bool on) {
  if (cfg_.TV) return press(on ? "PowerOn" : "PowerOff");
  if (on) return press("Home");
  return {};
}

Result<void> Device::Select(const television::Input& input) {
  return lights::write(mu_, kCommandLimit, logf_, "roku", lights::who(cfg_.Name, cfg_.ID),
                       [this, &input](const platform::Context& ctx) { return client_.Launch(ctx, input.ID); });
}

Result<void> Device::Key(std::int64_t key) {
  const std::string_view k = remoteKey(key);
  if (k.empty()) return {};
  return press(k);
}

Result<void> Device::Mute(bool) { return press("VolumeMute"); }
Result<void> Device::VolumeStep(bool up) { return press(up ? "VolumeUp" : "VolumeDown"); }

std::size_t Device::Input(std::string_view app) const { return TV->Position(app); }

Result<void> Device::Poll(const platform::Context& ctx) {
  auto info = client_.DeviceInfo(ctx);
  if (!TV->ShowFault(info.has_value())) return Fail(info.error());
  auto app = client_.ActiveApp(ctx);
  if (!TV->ShowFault(app.has_value())) return Fail(app.error());
  TV->ShowActive(!cfg_.TV || info->PowerMode == "PowerOn");
  TV->ShowInput(app->ID);
  return {};
}

void Device::Run(const platform::Context& ctx) {
  driver::pollLoop(
      ctx, clock_, [this](const platform::Context& c) { return Poll(c); },
      [this](const std::optional<platform::Error>& err) {
        if (Report) Report(err);
      });
}

Result<std::shared_ptr<Device>> NewDevice(Client c, bridge::IDs& ids, platform::LogFunc logf, const Config& saved,
                                          platform::Clock* clock) {
  auto d = std::make_shared<Device>(std::move(c), std::move(logf), saved,
                                    clock != nullptr ? *clock : platform::SystemClock());
  std::vector<television::Input> inputs;
  for (const App& a : saved.Apps) inputs.push_back({a.ID, a.Name, inputType(a.ID)});
  auto tv = television::Build(ids,
                              {.Key = Key(saved.ID),
                               .Driver = "roku",
                               .Name = saved.Name.empty() ? "Roku" : saved.Name,
                               .Maker = "Roku",
                               .Model = saved.Model.empty() ? "Roku" : saved.Model,
                               .Serial = saved.ID,
                               .Firmware = saved.Firmware,
                               .Inputs = std::move(inputs),
                               .Keys = {4, 5, 6, 7, 8, 9, 10, 11, 15},
                               .Active = 1,
                               .Speaker = saved.TV ? television::SpeakerKind::kRelative : television::SpeakerKind::kNone},
                              d);
  if (!tv) return Fail(tv.error());
  d->TV = *tv;
  d->Accessories = {d->TV->Accessory};
  return d;
}

}  // namespace brivanta::drivers::roku
