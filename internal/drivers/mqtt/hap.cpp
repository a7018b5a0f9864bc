#include "internal/drivers/mqtt/hap.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "internal/bridge/ids.h"
#include "internal/bridge/numbering.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/service.h"
#include "pellow/hap/value.h"
#include "platform/strings.h"

namespace brivanta::drivers::mqtt {

using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

// HomeKit service types by thing type.
struct serviceOf {
  std::string_view thing, service;
};
constexpr serviceOf kServices[] = {
    {"switch", "49"},  {"outlet", "47"},      {"lightbulb", "43"}, {"contact", "80"},
    {"motion", "85"},  {"temperature", "8A"}, {"humidity", "82"},
};

// A payload as a number, as Go's ParseFloat takes it (no NaN).
std::optional<double> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (s.front() == '+') s.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || std::isnan(v)) return std::nullopt;
  return v;
}

bool writtenOn(const pellow::hap::Value& v) {
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i != 0;
  if (const auto* d = std::get_if<double>(&v)) return *d != 0;
  return false;
}

std::int64_t writtenPercent(const pellow::hap::Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  // Clamped before the cast: a number beyond the integers has no cast.
  if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(std::round(std::clamp(*d, -1.0, 101.0)));
  return 0;
}

}  // namespace

HomeDevice::HomeDevice(Key, std::shared_ptr<Publisher> pub, platform::LogFunc logf, Thing t)
    : thing(std::move(t)),
      pub_(std::move(pub)),
      logf_(logf ? std::move(logf) : platform::LogFunc([](std::string_view) {})) {}

Result<void> HomeDevice::publish(const std::string& topic, const std::string& payload) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
  auto r = pub_->Publish(topic, bytes, thing.Retain);
  if (!r) logf_(fmt::format("mqtt: {}: {}", thing.Name, r.error().Text()));
  return r;
}

Result<void> HomeDevice::set(bool on) { return publish(thing.Set, on ? thing.on() : thing.off()); }

Result<void> HomeDevice::setBrightness(std::int64_t percent) {
  if (thing.SetBrightness.empty()) return Fail(Errorf("mqtt: {} has no brightness set topic", thing.Name));
  return publish(thing.SetBrightness, std::to_string(std::clamp<std::int64_t>(percent, 0, 100)));
}

void HomeDevice::Message(const std::string& filter, std::span<const std::uint8_t> payload) {
  const std::string text =
      platform::TrimSpace(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  if (!thing.GetBrightness.empty() && filter == thing.GetBrightness && bri_) {
    if (auto v = number(text)) bri_->SetValue(static_cast<std::int64_t>(std::round(std::clamp(*v, 0.0, 100.0))));
  }
  if (thing.Get.empty() || filter != thing.Get) return;
  bool accepted = false;
  if (thing.Type == "humidity") {
    if (auto v = number(text)) {
      reading_->SetValue(std::clamp(*v, 0.0, 100.0));
      accepted = true;
    }
  } else if (thing.Type == "temperature") {
    if (auto v = number(text); v && *v >= -270 && *v <= 100) {
      reading_->SetValue(std::round(*v * 10) / 10);
      accepted = true;
    }
  } else {
    // The same text for both payloads means on.
    std::optional<bool> on;
    if (text == thing.on()) {
      on = true;
    } else if (text == thing.off()) {
      on = false;
    }
    if (on) {
      accepted = true;
      if (thing.Type == "contact") {
        reading_->SetValue(std::int64_t{*on ? 1 : 0});
      } else if (thing.Type == "motion") {
        reading_->SetValue(*on);
      } else {
        on_->SetValue(*on);
      }
    }
  }
  if (accepted && fault_) fault_->SetValue(std::int64_t{0});
}

void HomeDevice::SetOnline(bool online) {
  if (!online && fault_) fault_->SetValue(std::int64_t{1});
}

Result<std::shared_ptr<HomeDevice>> NewDevice(std::shared_ptr<Publisher> pub, const std::string& brokerID,
                                              bridge::IDs& ids, platform::LogFunc logf, const Thing& t) {
  if (auto c = t.Check(); !c) return Fail(c.error());
  const std::string key = "mqtt:" + brokerID + ":" + t.ID;
  auto aid = ids.AID(key);
  if (!aid) return Fail(aid.error());
  auto block = ids.Block(key, t.Type);
  if (!block) return Fail(block.error());

  auto d = std::make_shared<HomeDevice>(HomeDevice::Key(), std::move(pub), std::move(logf), t);
  std::string model = "MQTT " + t.Type;
  model[5] = static_cast<char>(std::toupper(static_cast<unsigned char>(model[5])));

  auto svc = std::make_shared<pellow::hap::Service>();
  svc->Type = std::string(std::find_if(std::begin(kServices), std::end(kServices),
                                       [&](const serviceOf& s) { return s.thing == t.Type; })
                              ->service);
  svc->Primary = true;
  svc->Chars = {pellow::hap::Name(t.Name)};
  if (t.Settable()) {
    d->on_ = pellow::hap::On();
    if (t.Set.empty()) d->on_->Perms = {"pr", "ev"};
    svc->Chars.push_back(d->on_);
    if (t.Type == "outlet") {
      auto inUse = pellow::hap::OutletInUse();
      inUse->Update(true);
      svc->Chars.push_back(inUse);
    }
    if (t.Type == "lightbulb" && (!t.GetBrightness.empty() || !t.SetBrightness.empty())) {
      d->bri_ = pellow::hap::Brightness();
      svc->Chars.push_back(d->bri_);
    }
  } else {
    if (t.Type == "contact") d->reading_ = pellow::hap::ContactState();
    if (t.Type == "motion") d->reading_ = pellow::hap::MotionDetected();
    if (t.Type == "temperature") d->reading_ = pellow::hap::CurrentTemperature();
    if (t.Type == "humidity") d->reading_ = pellow::hap::CurrentHumidity();
    d->fault_ = pellow::hap::StatusFault();
    d->fault_->Update(std::int64_t{1});
    svc->Chars.push_back(d->reading_);
    svc->Chars.push_back(d->fault_);
  }
  bridge::NumberInBlock(*svc, *block);
  d->svc_ = svc;

  auto info = pellow::hap::NewInfo(
      {.Name = t.Name, .Manufacturer = "MQTT", .Model = model, .Serial = t.ID, .Firmware = "1.0.0", .Identify = nullptr});
  bridge::NumberInfo(*info);

  const std::weak_ptr<HomeDevice> weak = d;
  auto gone = [] { return Fail("mqtt: the thing is stopped"); };
  if (d->on_ && !t.Set.empty()) {
    d->on_->OnWrite = [weak, gone](const pellow::hap::Value& v) -> Result<void> {
      auto dev = weak.lock();
      if (!dev) return gone();
      return dev->set(writtenOn(v));
    };
  }
  if (d->bri_) {
    d->bri_->OnWrite = [weak, gone](const pellow::hap::Value& v) -> Result<void> {
      auto dev = weak.lock();
      if (!dev) return gone();
      return dev->setBrightness(writtenPercent(v));
    };
  }

  d->Accessory = std::make_shared<pellow::hap::Accessory>(*aid);
  d->Accessory->Services = {std::move(info), std::move(svc)};
  return d;
}

}  // namespace brivanta::drivers::mqtt
