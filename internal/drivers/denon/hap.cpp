/*
 * Keeps a television accessory in step with a receiver and turns Home's writes into receiver
 * commands. Run drives one direction: answers and announcements go through Line, HTTP status reads
 * through Set, and both store into state_ under mu_ before show passes the values to TV. The
 * overrides of television::Remote drive the other direction through send, which leaves state_
 * alone, so Home sees a written value once the receiver has told of it. NewDevice must finish
 * before Run, Line or Set is called, since show uses TV without checking it.
 */
#include "internal/drivers/denon/hap.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "internal/bridge/ids.h"
#include "platform/strings.h"

namespace brivanta::drivers::denon {

using platform::Fail;
using platform::Result;

namespace {

constexpr auto kSendLimit = std::chrono::seconds(8);
// Sent after each successful connect. The answers come back as ordinary lines through Line, so the
// state catches up without a reply being awaited here.
constexpr std::array<std::string_view, 4> kQueries = {"PW?", "SI?", "MV?", "MU?"};

// A receiver's Television has no Status Fault: nothing here would ever
// raise it, and the health registry already shows an unanswering receiver
// as No Response.
constexpr television::Layout kLayout = [] {
  television::Layout l = television::kReceiverLayout;
  l.StatusFault = false;
  return l;
}();

}  // namespace

// The order fixes the positions Home selects by: SAT/CBL is 1 and BT is 11.
const std::vector<Input>& defaultInputs() {
  static const std::vector<Input> inputs = {
      {"SAT/CBL", "Cable"}, {"DVD", "DVD"},         {"BD", "Blu-ray"}, {"GAME", "Game"},
      {"MPLAY", "Media Player"}, {"TV", "TV Audio"}, {"AUX1", "AUX"},  {"CD", "CD"},
      {"TUNER", "Tuner"},   {"NET", "Network"},     {"BT", "Bluetooth"},
  };
  return inputs;
}

// Compares the whole code, ignoring ASCII case: "usb" is an application, and "USB/IPOD" needs its
// own entry because "USB" doesn't match it. An unlisted code counts as HDMI.
std::int64_t inputType(std::string_view code) {
  if (platform::EqualFoldASCII(code, "TUNER")) return television::kTuner;
  for (const char* app : {"BT", "NET", "USB", "SERVER", "SPOTIFY", "USB/IPOD"}) {
    if (platform::EqualFoldASCII(code, app)) return television::kApplication;
  }
  return television::kHDMI;
}

std::string_view remoteKey(std::int64_t key) {
  switch (key) {
    case television::kArrowUp: return "MNCUP";
    case television::kArrowDown: return "MNCDN";
    case television::kArrowLeft: return "MNCLT";
    case television::kArrowRight: return "MNCRT";
    case television::kSelect: return "MNENT";
    case television::kBack: return "MNRTN";
    case television::kPlayPause: return "NS9A";
    case television::kInformation: return "MNINF";
    default: return {};
  }
}

// Clamping first keeps the product small for any input. The division rounds down, so 50 gives 49
// and 71 gives 69 (6958 / 100). 72 gives 70, and from 73 up the cap holds the result there.
int volumeStep(std::int64_t percent) {
  return static_cast<int>(std::min<std::int64_t>(std::clamp<std::int64_t>(percent, 0, 100) * 98 / 100, kMaxVolume));
}

// Not limited to kMaxVolume, as the receiver may report a higher step: 80 shows 81. The clamp
// turns step 99, which works out at 101, into 100. A written 100 sends step 70, which shows as 71.
std::int64_t volumePercent(int step) { return std::clamp<std::int64_t>(std::int64_t{step} * 100 / 98, 0, 100); }

Device::Device(std::shared_ptr<Client> c, std::vector<Input> inputs, platform::LogFunc logf, platform::Clock& clock)
    : c_(std::move(c)),
      inputs_(std::move(inputs)),
      logf_(logf ? std::move(logf) : platform::LogFunc([](std::string_view) {})),
      clock_(clock) {}

State Device::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

// Copies the state under the lock and shows it after release, so TV's calls don't run with mu_
// held; mu_ isn't recursive, and a call back into state() would block. A line that changes nothing
// shows nothing.
void Device::Line(std::string_view line) {
  State copy;
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    changed = state_.apply(line);
    copy = state_;
  }
  if (changed) show(copy);
}

void Device::Set(const State& s) {
  {
    std::lock_guard lock(mu_);
    state_ = s;
  }
  show(s);
}

void Device::show(const State& s) const {
  TV->ShowActive(s.Power);
  TV->ShowMute(s.Mute);
  TV->ShowVolume(volumePercent(s.Volume));
  // The receiver's letter case may differ from the saved code's; the last
  // matching input wins.
  const Input* match = nullptr;
  for (const Input& in : inputs_) {
    if (platform::EqualFoldASCII(in.Code, s.Input)) match = &in;
  }
  // Passes the saved spelling, not the receiver's: "sat/cbl" shows as "SAT/CBL". With no match the
  // input shown before stays.
  if (match != nullptr) TV->ShowInput(match->Code);
}

// Once ctx has ended, an error may just be the shutdown itself, so nothing is reported.
void Device::report(const platform::Context& ctx, const std::optional<platform::Error>& err) const {
  if (Report && !ctx.Err()) Report(err);
}

// Tries the control port first in each round. A lost connection falls through to the status read
// at once, and the next attempt comes after kStatusEvery.
void Device::Run(const platform::Context& ctx) {
  while (!ctx.Err()) {
    if (auto conn = c_->Connect(ctx)) {
      report(ctx, std::nullopt);
      for (const std::string_view q : kQueries) (void)c_->Send(ctx, q);
      // Lines reads under ctx, so the read ends when ctx does.
      const platform::Error err = Lines(ctx, **conn, [this](std::string_view l) { Line(l); });
      c_->Drop(*conn);
      if (ctx.Err()) return;
      logf_(fmt::format("denon: control port: {}", err.Text()));
    }
    auto st = c_->Status(ctx);
    if (ctx.Err()) return;
    if (!st) {
      report(ctx, st.error());
    } else {
      Set(*st);
      report(ctx, std::nullopt);
    }
    if (!clock_.Sleep(ctx, kStatusEvery)) return;
  }
}

Result<void> Device::send(const std::string& command) {
  // A write's own limit: Home's write isn't tied to the run loop.
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), kSendLimit);
  auto r = c_->Send(ctx, command);
  cancel();
  if (!r) {
    logf_(fmt::format("denon: {}: {}", command, r.error().Text()));
    return Fail(r.error());
  }
  return {};
}

Result<void> Device::Power(bool on) { return send(on ? "PWON" : "PWSTANDBY"); }

Result<void> Device::Select(const television::Input& input) { return send("SI" + input.ID); }

Result<void> Device::Key(std::int64_t key) {
  const std::string_view k = remoteKey(key);
  if (k.empty()) return {};
  return send(std::string(k));
}

Result<void> Device::Mute(bool mute) { return send(mute ? "MUON" : "MUOFF"); }

Result<void> Device::VolumeStep(bool up) { return send(up ? "MVUP" : "MVDOWN"); }

// The cap of 70 keeps this at two digits; 1 percent gives step 0 and "MV00".
Result<void> Device::Volume(std::int64_t percent) { return send(fmt::format("MV{:02d}", volumeStep(percent))); }

Result<std::shared_ptr<Device>> NewDevice(std::shared_ptr<Client> c, const std::string& id, const std::string& name,
                                          const std::string& brand, const std::string& model,
                                          const std::vector<Input>& inputs, bridge::IDs& ids,
                                          platform::LogFunc logf, platform::Clock* clock) {
  const platform::LogFunc log = logf ? logf : platform::LogFunc([](std::string_view) {});
  std::vector<Input> shown;
  for (const Input& in : inputs.empty() ? defaultInputs() : inputs) {
    // A refused code takes no position and doesn't count towards the limit: CD, A&B, TUNER leaves
    // TUNER at position 2.
    if (auto ok = CheckCode(in.Code); !ok) {
      log(fmt::format("denon {}: {}; left out", id, ok.error().Text()));
      continue;
    }
    if (shown.size() >= television::kMaxInputs) break;
    shown.push_back(in);
  }
  const std::string b = brand.empty() ? "Denon" : brand;
  const std::string m = model.empty() ? "AV Receiver" : model;
  // The information service keeps IID 1, but its block is taken first, as
  // receivers were numbered from the start: the Television is block 2.
  if (auto b = ids.Block("denon:" + id, "info"); !b) return Fail(b.error());
  // Made before the television because Build takes it as the Remote; TV is filled in afterwards.
  auto d = std::make_shared<Device>(std::move(c), shown, log, clock != nullptr ? *clock : platform::SystemClock());
  std::vector<television::Input> tvInputs;
  for (const Input& in : shown) tvInputs.push_back({in.Code, in.Name, inputType(in.Code)});
  auto tv = television::Build(ids,
                              {.Key = "denon:" + id,
                               .Driver = "denon",
                               .Name = name.empty() ? b + " " + m : name,
                               .Maker = b,
                               .Model = m,
                               .Serial = id,
                               .Firmware = "",
                               .Inputs = std::move(tvInputs),
                               .Keys = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15},
                               .Active = 0,
                               .Speaker = television::SpeakerKind::kAbsolute,
                               .Numbering = kLayout},
                              d);
  if (!tv) return Fail(tv.error());
  d->TV = *tv;
  d->Accessory = d->TV->Accessory;
  return d;
}

}  // namespace brivanta::drivers::denon
