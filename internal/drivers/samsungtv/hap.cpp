#include "internal/drivers/samsungtv/hap.h"

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/drivers/samsungtv/status.h"
#include "internal/drivers/samsungtv/wol.h"
#include "pellow/hap/service.h"
#include "pellow/hap/status.h"

namespace brivanta::drivers::samsungtv {

using platform::Context;
using platform::Fail;
using platform::Result;

namespace {
constexpr std::string_view kDefaultName = "Samsung TV";

// The one input comes before the speaker, names renamable in memory, and any
// Active Identifier chooses it (KEY_TV whatever the value).
constexpr television::Layout kLayout{
    .TelevisionBlock = "tv",
    .PowerModeSelection = false,
    .StatusFault = false,
    .Other = television::OtherInput::kFirst,
    .Writable = true,
    .InputsBeforeSpeaker = true,
    .VolumeAfterActive = false,
    .SingleInputBlock = "input",
    .InputOrder = {television::InputChar::kName, television::InputChar::kIdentifier,
                   television::InputChar::kConfiguredName, television::InputChar::kConfigured,
                   television::InputChar::kType, television::InputChar::kVisibility},
};

}  // namespace

std::string_view keyOf(std::int64_t remoteKey) {
  switch (remoteKey) {
    case 0: return "KEY_REWIND";
    case 1: return "KEY_FF";
    case television::kArrowUp: return "KEY_UP";
    case television::kArrowDown: return "KEY_DOWN";
    case television::kArrowLeft: return "KEY_LEFT";
    case television::kArrowRight: return "KEY_RIGHT";
    case television::kSelect: return "KEY_ENTER";
    case television::kBack: return "KEY_RETURN";
    case television::kExit: return "KEY_EXIT";
    case television::kPlayPause: return "KEY_PLAY";
    case television::kInformation: return "KEY_INFO";
    default: return {};
  }
}

std::string AccessoryKey(std::string_view mac) {
  std::string k = "samsungtv:";
  for (const char c : mac) {
    if (c == ':' || c == '-') continue;
    k += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return k;
}

Device::Device(std::shared_ptr<samsungtv::Remote> remote, DeviceOptions o)
    : remote_(std::move(remote)),
      o_(std::move(o)),
      name_(o_.Name.empty() ? std::string(kDefaultName) : o_.Name),
      logf_(o_.Logf ? o_.Logf : platform::LogFunc([](std::string_view) {})),
      clock_(o_.Clock != nullptr ? *o_.Clock : platform::SystemClock()) {
  (void)turn_.TrySend(true);
}

Result<void> Device::press(std::string_view key) {
  // The turn is waited for on the device's clock, at most kTurnWait.
  auto [wait, stop] = platform::WithCancel(Context::Background());
  platform::Clock::Timer due = clock_.AfterFunc(kTurnWait, [stop] { stop(); });
  const bool taken = turn_.Recv(wait).has_value();
  due.Stop();
  stop();
  if (!taken) {
    logf_(fmt::format("samsungtv {}: {}: another key is still being sent", name_, key));
    const platform::Error busy = pellow::hap::Status{pellow::hap::kUnableToCommunicate};
    return Fail(platform::Wrapf(busy, "samsungtv: busy: {}", busy.Text()));
  }
  struct giveBack {
    platform::Chan<bool>& turn;
    ~giveBack() { (void)turn.TrySend(true); }
  } back{turn_};
  // Its own context: the send's bound, not the writing controller, decides.
  const std::vector<std::string> keys = {std::string(key)};
  auto r = remote_->Send(Context::Background(), keys);
  if (!r) {
    logf_(fmt::format("samsungtv {}: {}: {}", name_, key, r.error().Text()));
    return Fail(platform::Wrapf(r.error(), "samsungtv: {}", r.error().Text()));
  }
  if (Report) Report(std::nullopt);
  return {};
}

Result<void> Device::setActive(bool on) {
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), kActiveLimit);
  if (on) {
    auto r = o_.Wake ? o_.Wake(ctx, o_.MAC) : Wake(ctx, o_.MAC, {});
    if (!r) logf_(fmt::format("samsungtv {}: {}", name_, r.error().Text()));
    return r;
  }
  // No key turns a TV on, so a TV that is already off gets no KEY_POWER.
  if (!On(ctx, o_.Client, o_.IP)) return {};
  return press("KEY_POWER");
}

Result<void> Device::Power(bool on) { return setActive(on); }
Result<void> Device::Select(const television::Input&) { return press("KEY_TV"); }
Result<void> Device::Key(std::int64_t key) {
  const std::string_view k = keyOf(key);
  if (k.empty()) return {};
  return press(k);
}
Result<void> Device::Mute(bool) { return press("KEY_MUTE"); }
Result<void> Device::VolumeStep(bool up) { return press(up ? "KEY_VOLUP" : "KEY_VOLDOWN"); }

Result<void> Device::Refresh(const Context& ctx) {
  auto on = Status(ctx, o_.Client, o_.IP);
  Shown->ShowActive(on && *on);
  if (!on) return Fail(on.error());
  return {};
}

void Device::Run(const Context& ctx) {
  // A refresh reports nothing: many sets stop answering their status when
  // off, and a TV marked not responding could not be switched on from Home.
  // A key press that reaches the set reports it alive.
  driver::pollLoop(
      ctx, clock_, [this](const Context& c) { return Refresh(c); }, [](const std::optional<platform::Error>&) {},
      {.ok = kRefreshEvery, .most = kRefreshEvery});
}

Result<std::shared_ptr<Device>> NewDevice(bridge::IDs& ids, std::shared_ptr<samsungtv::Remote> remote,
                                          DeviceOptions o) {
  const std::string key = AccessoryKey(o.MAC), name = o.Name.empty() ? std::string(kDefaultName) : o.Name;
  std::string serial = o.MAC;
  for (char& c : serial) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto d = std::make_shared<Device>(std::move(remote), std::move(o));
  auto t = television::Build(ids,
                             {.Key = key,
                              .Driver = "samsungtv",
                              .Name = name,
                              .Maker = "Samsung",
                              .Model = "Tizen TV",
                              .Serial = serial,
                              .Firmware = "1.0",
                              .Inputs = {{"tv", "TV", television::kTuner}},
                              .Keys = {0, 1, 4, 5, 6, 7, 8, 9, 10, 11, 15},
                              .Active = 0,
                              .Speaker = television::SpeakerKind::kRelative,
                              .Numbering = kLayout},
                             d);
  if (!t) return Fail(t.error());
  // The revision a Samsung set has always shown, "1.0" as it stands (the
  // shared information service would pad it to 1.0.0).
  if (const auto fw = (*t)->Accessory->Services[0]->Char("52")) fw->Update(std::string("1.0"));
  d->Shown = *t;
  return d;
}

}  // namespace brivanta::drivers::samsungtv
