#include "internal/drivers/yamaha/hap.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/lights/skeleton.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::drivers::yamaha {

namespace json = platform::json;
using platform::Fail;
using platform::Result;

namespace {

constexpr auto kWriteLimit = std::chrono::seconds(5);
constexpr std::string_view kAbbreviations[] = {"am",  "av",  "cd",  "fm",   "pc",  "tv",
                                               "aux", "dab", "usb", "dlna", "hdmi"};

// A saved receiver's members before its zones, in the order they are written.
constexpr json::Field<Config> kReceiverFields[] = {
    {"id", &Config::ID},
    {"name", &Config::Name, json::Opt::kYes},
    {"host", &Config::Host},
    {"model", &Config::Model, json::Opt::kYes},
};

json::Bindings inputFields(Input& in) { return {{"id", &in.ID}, {"name", &in.Name}}; }
json::Bindings zoneConfigFields(ZoneConfig& z) {
  return {{"id", &z.ID},
          {"name", &z.Name},
          {"inputs", json::ListOf(z.Inputs, inputFields, "input")},
          {"max", &z.Max},
          {"step", &z.Step}};
}

std::string tidyWord(std::string_view part) {
  std::size_t cut = part.size();
  while (cut > 0 && part[cut - 1] >= '0' && part[cut - 1] <= '9') --cut;
  std::string head(part.substr(0, cut));
  const std::string_view digits = part.substr(cut);
  if (head.empty()) return std::string(digits);
  if (head == "airplay") {
    head = "AirPlay";
  } else if (std::find(std::begin(kAbbreviations), std::end(kAbbreviations), head) != std::end(kAbbreviations)) {
    for (char& ch : head) ch = static_cast<char>(ch - 'a' + 'A');
  } else if (head[0] >= 'a' && head[0] <= 'z') {
    head[0] = static_cast<char>(head[0] - 'a' + 'A');
  }
  return platform::TrimSpace(digits.empty() ? head : head + " " + std::string(digits));
}

}  // namespace

Result<Config> Config::fromJSON(const json::OrderedJson& j) {
  Config c;
  if (auto r = json::Decode(j, {{"id", &c.ID},
                                {"name", &c.Name},
                                {"host", &c.Host},
                                {"model", &c.Model},
                                {"zones", json::ListOf(c.Zones, zoneConfigFields, "zone")}});
      !r) {
    return Fail(r.error());
  }
  return c;
}

json::OrderedJson Config::toJSON() const {
  json::OrderedJson j = json::EncodeRecord(*this, kReceiverFields);
  if (!Zones.empty()) {
    json::OrderedJson zones = json::OrderedJson::array();
    for (const ZoneConfig& z : Zones) {
      json::OrderedJson zj = json::OrderedJson::object();
      zj["id"] = z.ID;
      if (!z.Name.empty()) zj["name"] = z.Name;
      if (!z.Inputs.empty()) {
        json::OrderedJson inputs = json::OrderedJson::array();
        for (const Input& in : z.Inputs) inputs.push_back({{"id", in.ID}, {"name", in.Name}});
        zj["inputs"] = std::move(inputs);
      }
      if (z.Max != 0) zj["max"] = z.Max;
      if (z.Step != 0) zj["step"] = z.Step;
      zones.push_back(std::move(zj));
    }
    j["zones"] = std::move(zones);
  }
  return j;
}

std::string Tidy(std::string_view id) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= id.size()) {
    const std::size_t end = std::min(id.find('_', start), id.size());
    if (end > start) words.push_back(tidyWord(id.substr(start, end - start)));
    start = end + 1;
  }
  std::string out;
  for (const std::string& w : words) {
    if (w.empty()) continue;
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out.empty() ? std::string(id) : out;
}

std::vector<Input> MergeInputs(const std::vector<Input>& saved, const std::vector<Input>& fresh) {
  std::vector<Input> out;
  auto take = [&](const Input& in) {
    if (!validInput(in.ID)) return;
    auto it = std::find_if(out.begin(), out.end(), [&](const Input& o) { return o.ID == in.ID; });
    if (it != out.end()) {
      if (!in.Name.empty()) it->Name = in.Name;
      return;
    }
    if (out.size() >= kMaxInputs) return;
    out.push_back({in.ID, in.Name.empty() ? Tidy(in.ID) : in.Name});
  };
  for (const Input& in : saved) take(in);
  for (const Input& in : fresh) take(in);
  return out;
}

Config Merge(const Config& saved, const Config& fresh) {
  Config out = fresh;
  for (ZoneConfig& z : out.Zones) {
    for (const ZoneConfig& s : saved.Zones) {
      if (s.ID == z.ID) z.Inputs = MergeInputs(s.Inputs, z.Inputs);
    }
  }
  return out;
}

Result<Config> Load(const platform::Context& ctx, Client& c) {
  auto info = c.DeviceInfo(ctx);
  if (!info) return Fail(info.error());
  const std::string id = platform::TrimSpace(info->DeviceID);
  if (id.empty()) return Fail("yamaha: the receiver gave no device id");
  auto features = c.Features(ctx);
  if (!features) return Fail(features.error());
  // Without names the zones and inputs are named by their words.
  const NameText names = c.NameText(ctx).value_or(NameText{});

  Config cfg{.ID = id, .Name = "", .Host = c.Host, .Model = platform::TrimSpace(info->ModelName), .Zones = {}};
  for (const FeatureZone& fz : features->Zone) {
    if (!isZone(fz.ID)) continue;
    ZoneConfig z{.ID = fz.ID, .Name = names.Zone(fz.ID), .Inputs = {}, .Max = 100, .Step = 1};
    if (const RangeStep* r = fz.Range("volume"); r != nullptr && r->Max > 0) {
      // Limited before the cast: a double beyond the integers is undefined.
      z.Max = static_cast<std::int64_t>(std::min(r->Max, 1e15));
      const double step = std::min(r->Step, 1e15);
      z.Step = step >= 1 ? static_cast<std::int64_t>(step) : 1;
    }
    std::vector<Input> inputs;
    for (const std::string& in : fz.InputList) {
      if (validInput(in)) inputs.push_back({in, names.Input(in)});
    }
    z.Inputs = MergeInputs({}, inputs);
    cfg.Zones.push_back(std::move(z));
  }
  if (cfg.Zones.empty()) return Fail("yamaha: the receiver listed no zones");
  for (const std::string& n : {cfg.Zones.front().Name, cfg.Model, std::string("Yamaha")}) {
    if (!n.empty()) {
      cfg.Name = n;
      break;
    }
  }
  return cfg;
}

std::int64_t inputType(std::string_view id) {
  if (id.starts_with("hdmi")) return television::kHDMI;
  if (id == "tuner" || id == "fm" || id == "am" || id == "dab") return television::kTuner;
  if (id.starts_with("av")) return television::kComposite;
  if (id.starts_with("usb")) return television::kUSB;
  if (id == "airplay") return television::kAirPlay;
  for (const char* p : {"audio", "aux", "optical", "coaxial", "phono", "tv"}) {
    if (id.starts_with(p)) return television::kOther;
  }
  if (id == "cd") return television::kOther;
  return television::kApplication;
}

std::string_view remoteKey(std::int64_t value) {
  switch (value) {
    case television::kArrowUp: return "up";
    case television::kArrowDown: return "down";
    case television::kArrowLeft: return "left";
    case television::kArrowRight: return "right";
    case television::kSelect: return "select";
    case television::kBack: return "return";
    case television::kInformation: return "on_screen";
    default: return {};
  }
}

std::int64_t volumeFor(std::int64_t percent, std::int64_t top) {
  const std::int64_t p = std::min(std::clamp<std::int64_t>(percent, 0, 100), kVolumeCeiling);
  top = std::max<std::int64_t>(top, 0);
  return std::clamp<std::int64_t>(p * top / 100, 0, top);
}

std::int64_t percentFor(std::int64_t volume, std::int64_t top) {
  if (top <= 0) return 0;
  // Limited first, so the product stays within the integers.
  return std::clamp<std::int64_t>(std::clamp<std::int64_t>(volume, -top, top) * 100 / top, 0, 100);
}

std::string displayName(const Config& cfg, const ZoneConfig& zone) {
  if (!zone.Name.empty()) return zone.Name;
  std::string name = !cfg.Name.empty() ? cfg.Name : !cfg.Model.empty() ? cfg.Model : "Yamaha";
  if (zone.ID != "main") name += " " + Tidy(zone.ID);
  return name;
}

Zone::Zone(std::shared_ptr<Client> c, platform::LogFunc logf, Config cfg, ZoneConfig zone, platform::Clock& clock)
    : c_(std::move(c)),
      logf_(logf ? std::move(logf) : platform::LogFunc([](std::string_view) {})),
      cfg_(std::move(cfg)),
      zone_(std::move(zone)),
      clock_(clock),
      max_(zone_.Max == 0 ? 100 : zone_.Max) {}

std::int64_t Zone::maxVolume() const {
  std::lock_guard lk(mu_);
  return max_;
}

Result<void> Zone::run(const command& cmd) {
  return lights::write(writes_, kWriteLimit, logf_, "yamaha", lights::who(cfg_.Name, cfg_.ID) + " " + zone_.ID,
                       [this, &cmd](const platform::Context& ctx) { return cmd(ctx, *c_); });
}

Result<void> Zone::Power(bool on) {
  return run([this, on](const platform::Context& ctx, Client& c) {
    return c.write(ctx, zone_.ID, "setPower", {{"power", on ? "on" : "standby"}});
  });
}

Result<void> Zone::Select(const television::Input& input) {
  return run([this, &input](const platform::Context& ctx, Client& c) { return c.SetInput(ctx, zone_.ID, input.ID); });
}

Result<void> Zone::Key(std::int64_t key) {
  const std::string_view k = remoteKey(key);
  if (k.empty()) return {};
  return run([this, k](const platform::Context& ctx, Client& c) { return c.Cursor(ctx, zone_.ID, k); });
}

Result<void> Zone::Mute(bool mute) {
  return run([this, mute](const platform::Context& ctx, Client& c) { return c.SetMute(ctx, zone_.ID, mute); });
}

Result<void> Zone::VolumeStep(bool up) {
  const std::int64_t step = zone_.Step == 0 ? 1 : zone_.Step;
  return run([this, up, step](const platform::Context& ctx, Client& c) { return c.Step(ctx, zone_.ID, up, step); });
}

Result<void> Zone::Volume(std::int64_t percent) {
  const std::int64_t v = volumeFor(percent, maxVolume());
  return run([this, v](const platform::Context& ctx, Client& c) { return c.SetVolume(ctx, zone_.ID, v); });
}

Result<void> Zone::Poll(const platform::Context& ctx) {
  auto st = c_->Status(ctx, zone_.ID);
  if (!TV->ShowFault(st.has_value())) return Fail(st.error());
  std::int64_t top = 0;
  {
    std::lock_guard lk(mu_);
    if (st->MaxVolume > 0) max_ = st->MaxVolume;
    top = max_;
  }
  TV->ShowActive(st->On());
  TV->ShowMute(st->Mute);
  TV->ShowVolume(percentFor(st->Volume, top));
  TV->ShowInput(st->Input);
  return {};
}

void Zone::Run(const platform::Context& ctx) {
  driver::pollLoop(
      ctx, clock_, [this](const platform::Context& c) { return Poll(c); },
      [this](const std::optional<platform::Error>& err) {
        if (Report) Report(err);
      });
}

Result<std::shared_ptr<Zone>> NewZone(std::shared_ptr<Client> c, bridge::IDs& ids, platform::LogFunc logf,
                                      const Config& cfg, const ZoneConfig& zone, platform::Clock* clock) {
  auto z = std::make_shared<Zone>(std::move(c), std::move(logf), cfg, zone,
                                  clock != nullptr ? *clock : platform::SystemClock());
  std::vector<television::Input> inputs;
  for (const Input& in : zone.Inputs) inputs.push_back({in.ID, in.Name, inputType(in.ID)});
  auto tv = television::Build(ids,
                              {.Key = fmt::format("yamaha:{}:{}", cfg.ID, zone.ID),
                               .Driver = "yamaha",
                               .Name = displayName(cfg, zone),
                               .Maker = "Yamaha",
                               .Model = cfg.Model.empty() ? "MusicCast" : cfg.Model,
                               .Serial = cfg.ID + "-" + zone.ID,
                               .Firmware = "",
                               .Inputs = std::move(inputs),
                               .Keys = {4, 5, 6, 7, 8, 9, 15},
                               .Active = 0,
                               .Speaker = television::SpeakerKind::kAbsolute},
                              z);
  if (!tv) return Fail(tv.error());
  z->TV = *tv;
  z->Accessories = {z->TV->Accessory};
  return z;
}

Result<std::vector<std::shared_ptr<Zone>>> NewDevices(std::shared_ptr<Client> c, bridge::IDs& ids,
                                                      platform::LogFunc logf, const Config& cfg,
                                                      platform::Clock* clock) {
  std::vector<std::shared_ptr<Zone>> out;
  for (const ZoneConfig& z : cfg.Zones) {
    if (!isZone(z.ID)) continue;
    auto zone = NewZone(c, ids, logf, cfg, z, clock);
    if (!zone) return Fail(zone.error());
    out.push_back(std::move(*zone));
  }
  return out;
}

}  // namespace brivanta::drivers::yamaha
