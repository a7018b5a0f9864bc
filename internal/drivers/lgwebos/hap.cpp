#include "internal/drivers/lgwebos/hap.h"

#include <utility>

#include <fmt/format.h>

namespace brivanta::drivers::lgwebos {

using platform::Context;
using platform::Fail;
using platform::Result;

const platform::Error ErrNoMAC("lgwebos: no MAC address saved, so the TV can't be turned on");

std::vector<Input> defaultInputs() {
  return {{"HDMI_1", "HDMI 1", "com.webos.app.hdmi1"},
          {"HDMI_2", "HDMI 2", "com.webos.app.hdmi2"},
          {"HDMI_3", "HDMI 3", "com.webos.app.hdmi3"},
          {"HDMI_4", "HDMI 4", "com.webos.app.hdmi4"}};
}

std::string_view buttonOf(std::int64_t key) {
  switch (key) {
    case 0: return "REWIND";
    case 1: return "FASTFORWARD";
    case 2: return "FASTFORWARD";
    case 3: return "REWIND";
    case television::kArrowUp: return "UP";
    case television::kArrowDown: return "DOWN";
    case television::kArrowLeft: return "LEFT";
    case television::kArrowRight: return "RIGHT";
    case television::kSelect: return "ENTER";
    case television::kBack: return "BACK";
    case television::kExit: return "EXIT";
    case television::kPlayPause: return "PLAY";
    case television::kInformation: return "INFO";
    default: return {};
  }
}

std::string AccessoryKey(std::string_view id) { return "lgwebos:" + std::string(id); }

TV::TV(std::shared_ptr<Client> c, TVOptions o)
    : c_(std::move(c)),
      o_(std::move(o)),
      inputs_(o_.Inputs.empty() ? defaultInputs() : o_.Inputs),
      logf_(o_.Logf ? o_.Logf : platform::LogFunc([](std::string_view) {})),
      clock_(o_.Clock != nullptr ? *o_.Clock : platform::SystemClock()) {}

Result<void> TV::relay(const std::function<Result<void>(const Context&)>& action) {
  // Its own limit: the TV's answer, not the writing controller, decides.
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), kWriteLimit);
  auto r = action(ctx);
  if (!r) logf_(fmt::format("lgwebos: {}", r.error().Text()));
  (void)poke_.TrySend(true);
  return r;
}

Result<void> TV::Power(bool on) {
  if (!on) return relay([this](const Context& ctx) { return c_->PowerOff(ctx); });
  if (o_.MAC.empty()) {
    // Refused, so Home shows the TV did not come on.
    logf_(ErrNoMAC.Text());
    return Fail(ErrNoMAC);
  }
  auto r = Wake(o_.Send, o_.Host, o_.MAC);
  (void)poke_.TrySend(true);
  return r;
}

Result<void> TV::Select(const television::Input& input) {
  return relay([this, id = input.ID](const Context& ctx) { return c_->SwitchInput(ctx, id); });
}

Result<void> TV::Key(std::int64_t key) {
  const std::string_view b = buttonOf(key);
  if (b.empty()) return {};
  return c_->Button(Context::Background(), b);
}

// The menu key, pressed like a Remote Key: at once, without a log line.
Result<void> TV::PowerMode() { return c_->Button(Context::Background(), "MENU"); }

Result<void> TV::Mute(bool mute) {
  return relay([this, mute](const Context& ctx) -> Result<void> {
    auto r = c_->Request(ctx, "ssap://audio/setMute", mute ? R"({"mute":true})" : R"({"mute":false})");
    if (!r) return Fail(r.error());
    return {};
  });
}

Result<void> TV::VolumeStep(bool up) {
  return relay([this, up](const Context& ctx) -> Result<void> {
    auto r = c_->Request(ctx, up ? "ssap://audio/volumeUp" : "ssap://audio/volumeDown");
    if (!r) return Fail(r.error());
    return {};
  });
}

Result<void> TV::Volume(std::int64_t percent) {
  return relay([this, percent](const Context& ctx) {
    return c_->SetVolume(ctx, static_cast<int>(std::clamp<std::int64_t>(percent, 0, 100)));
  });
}

Result<void> TV::Poll(const Context& ctx) {
  auto on = c_->On(ctx);
  if (!on) {
    // Not paired, or the program lacks LG's manifest settings: no poll can
    // reach this TV until that is set right, so it is no TV that is off.
    if (platform::Is(on.error(), ErrNotPaired) || platform::Is(on.error(), ErrNoManifest)) return Fail(on.error());
    // Off or unreachable: no error; the next poll connects afresh.
    c_->Close();
    Shown->ShowActive(false);
    return {};
  }
  Shown->ShowActive(*on);
  if (!*on) return {};
  if (auto app = c_->Foreground(ctx); app && !app->empty()) {
    for (const Input& in : inputs_) {
      if (!in.AppID.empty() && in.AppID == *app) Shown->ShowInput(in.ID);
    }
  }
  auto v = c_->Volume(ctx);
  if (!v) return Fail(v.error());
  Shown->ShowVolume(v->Volume);
  Shown->ShowMute(v->Muted);
  return {};
}

void TV::Run(const Context& ctx) {
  driver::pollOnTicksAndPokes(ctx, clock_, kPollEvery, poke_, [this](const Context& c) -> Result<void> {
    auto [pctx, cancel] = platform::WithTimeout(c, kPollLimit);
    auto r = Poll(pctx);
    if (Report) Report(r ? std::nullopt : std::optional<platform::Error>(r.error()));
    return r;
  }, kPokeSettle);
  c_->Close();
}

Result<std::shared_ptr<TV>> NewTV(std::shared_ptr<Client> c, bridge::IDs& ids, TVOptions o) {
  const std::string id = o.ID, name = o.Name.empty() ? "LG TV" : o.Name;
  auto tv = std::make_shared<TV>(std::move(c), std::move(o));
  std::vector<television::Input> shown;
  for (const Input& in : tv->Inputs()) {
    shown.push_back({in.ID, in.Label.empty() ? in.ID : in.Label,
                     in.ID.starts_with("HDMI") ? television::kHDMI : television::kOther});
  }
  auto t = television::Build(ids,
                             {.Key = AccessoryKey(id),
                              .Driver = "lgwebos",
                              .Name = name,
                              .Maker = "LG Electronics",
                              .Model = "webOS TV",
                              .Serial = id,
                              .Firmware = "1.0.0",
                              .Inputs = std::move(shown),
                              // Any key is accepted: those without a button send nothing.
                              .Keys = {},
                              .Active = 0,
                              .Speaker = television::SpeakerKind::kAbsolute,
                              .Numbering = television::kRemoteLayout,
                              .ActiveInput = 0,
                              .Volume = 100},
                             tv);
  if (!t) return Fail(t.error());
  tv->Shown = *t;
  return tv;
}

}  // namespace brivanta::drivers::lgwebos
