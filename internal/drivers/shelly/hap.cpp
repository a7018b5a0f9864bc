#include "internal/drivers/shelly/hap.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "internal/bridge/ids.h"
#include "internal/bridge/numbering.h"
#include "internal/driver/device.h"
#include "internal/driver/poll.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/service.h"
#include "platform/strings.h"

namespace brivanta::drivers::shelly {

using platform::Fail;
using platform::Result;
using CharPtr = std::shared_ptr<pellow::hap::Characteristic>;

namespace {

constexpr auto kWriteLimit = std::chrono::seconds(5);
constexpr int kMissesShown = 3;

// Reads one integer at s (an optional sign, then digits) and moves s past it.
bool scanInt(std::string_view& s, long& v) {
  const std::size_t skip = s.size() > 1 && s[0] == '+' && s[1] != '-' ? 1 : 0;
  const auto [end, ec] = std::from_chars(s.data() + skip, s.data() + s.size(), v);
  if (ec != std::errc()) return false;
  s.remove_prefix(static_cast<std::size_t>(end - s.data()));
  return true;
}

CharPtr percentChar(std::string type, std::vector<std::string> perms) {
  auto c = pellow::hap::NewChar(std::move(type), "uint8", std::move(perms), std::int64_t{0});
  c->Unit = "percentage";
  c->Min = 0;
  c->Max = 100;
  c->Step = 1;
  return c;
}

bool boolOf(const pellow::hap::Value& v) {
  const bool* b = std::get_if<bool>(&v);
  return b != nullptr && *b;
}
std::int64_t intOf(const pellow::hap::Value& v) {
  const std::int64_t* i = std::get_if<std::int64_t>(&v);
  return i != nullptr ? *i : 0;
}

}  // namespace

Result<std::string> RelayMode(std::string_view mode) {
  if (mode.empty() || mode == "switch") return std::string("switch");
  if (mode == "outlet") return std::string("outlet");
  return Fail(platform::Errorf("shelly: relay mode {}: want switch or outlet", platform::Quote(mode)));
}

std::optional<ParsedPart> ParsePart(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view kind = text.substr(0, colon), digits = text.substr(colon + 1);
  if (kind != "switch" && kind != "light" && kind != "cover") return std::nullopt;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return ParsedPart{std::string(kind), n};
}

std::string firmware(std::string_view text) {
  if (const auto v = text.rfind("/v"); v != std::string_view::npos) text = text.substr(v + 2);
  text = text.substr(0, text.find('-'));
  long n[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (text.empty() || text[0] != '.') return "1.0.0";
      text.remove_prefix(1);
    }
    if (!scanInt(text, n[i])) return "1.0.0";
  }
  return fmt::format("{}.{}.{}", n[0], n[1], n[2]);
}

HomeDevice::HomeDevice(Key, Client c, platform::LogFunc logf, platform::Clock& clock)
    : lanDevice(clock), client_(std::move(c)), logf_(driver::logOrDrop(std::move(logf))) {}

Result<void> HomeDevice::write(const std::function<Result<void>(const platform::Context&)>& call) {
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), kWriteLimit);
  auto r = call(ctx);
  cancel();
  if (!r) {
    logf_(r.error().Text());
    return r;
  }
  (void)poke_.TrySend(true);
  return {};
}

void HomeDevice::Run(const platform::Context& ctx) {
  driver::pollOnTicksAndPokes(ctx, clock(), kPollEvery, poke_, [this](const platform::Context& c) { return Poll(c); });
}

Result<void> HomeDevice::Poll(const platform::Context& ctx) {
  auto st = client_.Status(ctx);
  int missed = 0;
  {
    std::lock_guard lk(mu_);
    if (!st) {
      ++missed_;
    } else {
      missed_ = 0;
      for (const Part& p : *st) parts_[p.ID()] = p;
    }
    missed = missed_;
  }
  if (Report) Report(st ? std::nullopt : std::optional<platform::Error>(st.error()));
  if (!st && missed == kMissesShown) logf_(st.error().Text());
  Accessory->SetReachable(missed < kMissesShown);
  Update();
  if (!st) return Fail(st.error());
  return {};
}

void HomeDevice::Update() {
  std::lock_guard lk(mu_);
  for (const auto& [text, s] : svc_) {
    auto it = parts_.find(text);
    if (it == parts_.end()) continue;
    const Part& p = it->second;
    if (s.part.Kind == "cover") {
      const std::int64_t state = p.Moving == -1 ? 0 : p.Moving == 1 ? 1 : 2;
      driver::setIfChanged(*s.state, state);
      if (p.Pos >= 0) {
        driver::setIfChanged(*s.current, p.Pos);
        if (state == 2) driver::setIfChanged(*s.target, p.Pos);
      }
    } else if (s.part.Kind == "light") {
      driver::setIfChanged(*s.on, p.On);
      driver::setIfChanged(*s.bri, std::clamp<std::int64_t>(p.Brightness, 0, 100));
    } else {
      driver::setIfChanged(*s.on, p.On);
      if (s.inUse) driver::setIfChanged(*s.inUse, p.On);
    }
  }
}

Result<std::shared_ptr<HomeDevice>> NewDevice(Client c, const std::vector<std::string>& parts, std::string_view mode,
                                              bridge::IDs& ids, platform::LogFunc logf, const DeviceInfo& info,
                                              platform::Clock* clock) {
  auto d = std::make_shared<HomeDevice>(HomeDevice::Key(), std::move(c), std::move(logf),
                                        clock != nullptr ? *clock : platform::SystemClock());
  std::string relays = "switch";
  if (auto m = RelayMode(mode)) {
    relays = *m;
  } else {
    d->logf_(fmt::format("{}; using switch", m.error().Text()));
  }
  const std::string mac = normMAC(info.MAC);
  const std::string key = "shelly:" + mac;
  auto aid = ids.AID(key);
  if (!aid) return Fail(aid.error());
  const std::string model = info.Model.empty() ? "Shelly" : info.Model;
  const std::string name = info.Name.empty() ? model : info.Name;
  auto infoSvc = pellow::hap::NewInfo({.Name = name,
                                       .Manufacturer = "Shelly",
                                       .Model = model,
                                       .Serial = mac,
                                       .Firmware = firmware(info.Firmware),
                                       .Identify = nullptr});
  bridge::NumberInfo(*infoSvc);

  d->Accessory = std::make_shared<pellow::hap::Accessory>(*aid);
  d->Accessory->Services = {std::move(infoSvc)};
  const std::weak_ptr<HomeDevice> weak = d;
  auto gone = [] { return Fail("shelly: the device is stopped"); };
  bool primary = true;
  for (const std::string& text : parts) {
    auto part = ParsePart(text);
    if (!part) {
      d->logf_(fmt::format("shelly: part {} skipped", platform::Quote(text)));
      continue;
    }
    // Counted in unsigned 64 bits: the largest index a saved text can hold
    // still has a number one above it.
    const std::string label =
        parts.size() > 1 ? fmt::format("{} {}", name, static_cast<std::uint64_t>(part->N) + 1) : name;
    auto block = ids.Block(key, text);
    if (!block) return Fail(block.error());
    HomeDevice::service s{.part = *part};
    auto svc = std::make_shared<pellow::hap::Service>();
    svc->Primary = std::exchange(primary, false);
    const std::int64_t n = part->N;
    if (part->Kind == "cover") {
      svc->Type = "8C";
      s.current = percentChar("6D", {"pr", "ev"});
      s.target = percentChar("7C", {"pr", "pw", "ev"});
      s.state = pellow::hap::NewChar("72", "uint8", {"pr", "ev"}, std::int64_t{2});
      s.state->Min = 0;
      s.state->Max = 2;
      s.state->Step = 1;
      svc->Chars = {pellow::hap::Name(label), s.current, s.target, s.state};
      s.target->OnWrite = [weak, gone, n](const pellow::hap::Value& v) -> Result<void> {
        auto dev = weak.lock();
        if (!dev) return gone();
        const std::int64_t pos = intOf(v);
        return dev->write([&](const platform::Context& ctx) { return dev->client_.SetPosition(ctx, n, pos); });
      };
    } else if (part->Kind == "light") {
      svc->Type = "43";
      s.on = pellow::hap::On();
      s.bri = pellow::hap::Brightness();
      svc->Chars = {pellow::hap::Name(label), s.on, s.bri};
      s.on->OnWrite = [weak, gone, n](const pellow::hap::Value& v) -> Result<void> {
        auto dev = weak.lock();
        if (!dev) return gone();
        const bool on = boolOf(v);
        return dev->write([&](const platform::Context& ctx) { return dev->client_.SetOn(ctx, "light", n, on); });
      };
      s.bri->OnWrite = [weak, gone, n](const pellow::hap::Value& v) -> Result<void> {
        auto dev = weak.lock();
        if (!dev) return gone();
        const std::int64_t p = intOf(v);
        return dev->write([&](const platform::Context& ctx) { return dev->client_.SetBrightness(ctx, n, p); });
      };
    } else {
      svc->Type = relays == "outlet" ? "47" : "49";
      s.on = pellow::hap::On();
      svc->Chars = {pellow::hap::Name(label), s.on};
      if (relays == "outlet") {
        s.inUse = pellow::hap::OutletInUse();
        svc->Chars.push_back(s.inUse);
      }
      s.on->OnWrite = [weak, gone, n](const pellow::hap::Value& v) -> Result<void> {
        auto dev = weak.lock();
        if (!dev) return gone();
        const bool on = boolOf(v);
        return dev->write([&](const platform::Context& ctx) { return dev->client_.SetOn(ctx, "switch", n, on); });
      };
    }
    bridge::NumberInBlock(*svc, *block);
    d->svc_[text] = std::move(s);
    d->Accessory->Services.push_back(std::move(svc));
  }
  return d;
}

}  // namespace brivanta::drivers::shelly
