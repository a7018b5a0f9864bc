#include "internal/helper/compares.h"

#include "internal/helper/layout.h"
#include "tandrel/cluster/args.h"

namespace brivanta::helper {
namespace {

namespace dm = tandrel::dm;
namespace im = tandrel::im;
namespace tlv = tandrel::tlv;
namespace cluster = tandrel::cluster;

constexpr std::int64_t kCompareBound = 100000000;  // ±1,000,000.00

platform::Result<void> checkCompare(const Compare& c) {
  for (const std::string* text : {&c.A, &c.B}) {
    if (auto r = parseSource(*text); !r) return platform::Fail(r.error());
  }
  if (c.Op < 0 || c.Op > 2) return platform::Fail("op is 0, 1 (above) or 2 (below)");
  if (c.Offset < -kCompareBound || c.Offset > kCompareBound || c.Margin < 0 || c.Margin > kCompareBound) {
    return platform::Fail("offset and margin are within ±1,000,000");
  }
  return {};
}

}  // namespace

CompareKind::CompareKind(Core& core, const sourceValues& values, derivedPass& pass)
    : core_(core), values_(values), pass_(pass) {
  for (std::int64_t n = 1; n <= core_.Cfg().Compares; ++n) {
    eps_.push_back(endpoints{cluster::NewBooleanState(true), std::make_shared<settings>(*this, n)});
  }
  pass.Join(*this);
}

bool CompareKind::holdsLocked(Change& c, const helper::Compare& rec, bool wasYes, Time now) const {
  if (rec.Op == 0) return false;
  auto as = parseSource(rec.A);
  const auto [aKnown, a] = values_.ValueLocked(c, as ? *as : sourceAlts{}, now);
  if (!aKnown) return false;
  double b = 0;
  if (!rec.B.empty()) {
    auto bs = parseSource(rec.B);
    const auto [bKnown, bv] = values_.ValueLocked(c, bs ? *bs : sourceAlts{}, now);
    if (!bKnown) return false;
    b = bv;
  }
  const double t = b + static_cast<double>(rec.Offset) / 100;
  const double m = static_cast<double>(rec.Margin) / 100;
  if (rec.Op == 1) return wasYes ? a > t - m : a > t;
  if (rec.Op == 2) return wasYes ? a < t + m : a < t;
  return false;
}

void CompareKind::DeriveLocked(Change& c, Time now) {
  for (std::int64_t n = 1; n <= core_.Cfg().Compares; ++n) {
    const helper::Compare rec = storedOr(c.State().Compares, n);
    const bool yes = holdsLocked(c, rec, yes_[n], now);
    yes_[n] = yes;
    // The contact reads open while the comparison holds.
    c.Then([sensor = eps_[n - 1].yes, yes] { sensor->Set(!yes); });
  }
}

helper::Compare CompareKind::CompareSettings(std::int64_t n) { return core_.Stored(&State::Compares, n); }

platform::Result<void> CompareKind::SetCompare(std::int64_t n,
                                               const std::function<platform::Result<void>(helper::Compare&)>& change) {
  if (n < 1 || n > core_.Cfg().Compares) return platform::Fail(platform::Errorf("no comparison {}", n));
  platform::Result<void> saved;
  {
    Change c(core_);
    const helper::Compare old = storedOr(c.State().Compares, n);
    helper::Compare rec = old;
    if (auto r = change(rec); !r) return r;
    if (auto r = checkCompare(rec); !r) return r;
    c.State().Compares[n] = rec;
    c.Save();
    // The margin does not carry over to new settings.
    if (rec != old) yes_[n] = false;
    pass_.ForceLocked(c, core_.Now());
    saved = c.Done();
  }
  eps_[n - 1].set->Changed({0x1A, 0x1B, 0x1C, 0x1D, 0x1E});
  return saved;
}

platform::Result<void> CompareKind::Add(const AddFunc& add, Time) {
  for (std::int64_t n = 1; n <= core_.Cfg().Compares; ++n) {
    const endpoints& ep = eps_[n - 1];
    if (auto r = add(endpoint(1000 + n, {kContactSensor, kBridgedNode}, 1),
                     {Core::NewIdentify(), ep.yes, core_.Info("Compare", n), ep.set});
        !r) {
      return r;
    }
  }
  return {};
}

ManifestKind CompareKind::Manifest() const {
  using S = ManifestSetting;
  return {"compare", "Brivanta Compare", "Comparisons", core_.Cfg().Compares, 49, "-compares", 1001, 1,
          {manifestPart("holds", 0, "contact", "open")},
          {S{.Role = "a", .Attribute = 26, .Type = "source", .MaxBytes = 200},
           S{.Role = "b", .Attribute = 27, .Type = "source", .MaxBytes = 200},
           S{.Role = "op", .Attribute = 28, .Type = "uint", .Max = 2},
           S{.Role = "offset", .Attribute = 29, .Type = "int", .Min = -kCompareBound, .Max = kCompareBound,
             .Scale = 100},
           S{.Role = "margin", .Attribute = 30, .Type = "uint", .Max = kCompareBound, .Scale = 100}}};
}

const dm::Info& CompareKind::SettingsInfo() const {
  static const dm::Info info =
      settingsInfo({rwSetting(0x001A), rwSetting(0x001B), rwSetting(0x001C), rwSetting(0x001D), rwSetting(0x001E)});
  return info;
}

platform::Result<void> CompareKind::ReadSetting(std::int64_t n, std::uint32_t attribute, tlv::Writer& w,
                                                tlv::Tag tag) {
  const helper::Compare c = CompareSettings(n);
  switch (attribute) {
    case 0x1A: w.String(tag, c.A); return {};
    case 0x1B: w.String(tag, c.B); return {};
    case 0x1C: w.Uint(tag, static_cast<std::uint64_t>(c.Op)); return {};
    case 0x1D: w.Int(tag, c.Offset); return {};
    case 0x1E: w.Uint(tag, static_cast<std::uint64_t>(c.Margin)); return {};
  }
  return settingsStatus(im::Status::kUnsupportedAttribute);
}

platform::Result<void> CompareKind::WriteSetting(std::int64_t n, std::uint32_t attribute, const dm::WriteValue& v) {
  if (attribute == 0x1A || attribute == 0x1B) {
    auto text = cluster::WriteString(v, 200);
    if (!text) return platform::Fail(text.error());
    return asConstraint(SetCompare(n, [attribute, t = *text](helper::Compare& c) -> platform::Result<void> {
      (attribute == 0x1A ? c.A : c.B) = t;
      return {};
    }));
  }
  if (attribute < 0x1C || attribute > 0x1E) return settingsStatus(im::Status::kUnsupportedWrite);
  auto x = writeInt(v, attribute == 0x1C ? 2 : kCompareBound);
  if (!x) return platform::Fail(x.error());
  return asConstraint(SetCompare(n, [attribute, x = *x](helper::Compare& c) -> platform::Result<void> {
    (attribute == 0x1C ? c.Op : attribute == 0x1D ? c.Offset : c.Margin) = x;
    return {};
  }));
}

}  // namespace brivanta::helper
