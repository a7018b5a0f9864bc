#include "internal/helper/settings.h"

#include <algorithm>

#include "internal/helper/helper.h"
#include "tandrel/cluster/args.h"
#include "tandrel/im/status.h"

namespace brivanta::helper {
namespace {

namespace dm = tandrel::dm;
namespace im = tandrel::im;
namespace tlv = tandrel::tlv;
using dm::Privilege;

constexpr dm::Attr rw(std::uint32_t id) { return {.ID = id, .Read = Privilege::kView, .Write = Privilege::kOperate}; }
constexpr dm::Attr ro(std::uint32_t id) { return {.ID = id, .Read = Privilege::kView}; }
constexpr dm::Attr managed(std::uint32_t id) {
  return {.ID = id, .Read = Privilege::kManage, .Write = Privilege::kManage};
}

dm::Info info(std::vector<dm::Attr> attrs) {
  return dm::Info{.ID = settings::kID, .Revision = 1, .FeatureMap = 0, .Attributes = std::move(attrs)};
}

const dm::Info& infoOf(settingsKind kind) {
  static const dm::Info timer = info({rw(0x0000), rw(0x0004), ro(0x0005), rw(0x0006), rw(0x0007)});
  static const dm::Info alert = info({rw(0x0001)});
  static const dm::Info dates = info({rw(0x0002), rw(0x0003)});
  static const dm::Info root = info({ro(0x0010), {.ID = 0x0011, .Read = Privilege::kView, .List = true}, rw(0x0012),
                                     rw(0x0024), {.ID = 0x0025, .Read = Privilege::kView, .Write = Privilege::kManage}});
  static const dm::Info number = info({rw(0x0008), rw(0x0009), rw(0x000A), ro(0x000B)});
  static const dm::Info mode = info({rw(0x000C), rw(0x000D)});
  static const dm::Info counter = info({rw(0x000E), rw(0x000F), ro(0x0013)});
  static const dm::Info hook = info({managed(0x0014)});
  static const dm::Info weather = info({managed(0x0015), managed(0x0016), rw(0x0017), rw(0x0018), ro(0x0019)});
  static const dm::Info compare = info({rw(0x001A), rw(0x001B), rw(0x001C), rw(0x001D), rw(0x001E)});
  static const dm::Info sensor = info({rw(0x001F), rw(0x0020), rw(0x0021), rw(0x0022), ro(0x0023)});
  switch (kind) {
    case settingsKind::kTimer: return timer;
    case settingsKind::kAlert: return alert;
    case settingsKind::kDates: return dates;
    case settingsKind::kRoot: return root;
    case settingsKind::kNumber: return number;
    case settingsKind::kMode: return mode;
    case settingsKind::kCounter: return counter;
    case settingsKind::kHook: return hook;
    case settingsKind::kWeather: return weather;
    case settingsKind::kCompare: return compare;
    case settingsKind::kSensor: return sensor;
  }
  return root;
}

std::unexpected<platform::Error> status(im::Status s) { return platform::Fail(im::Err(s)); }

// A setter's refusal travels over Matter as FAILURE; its text stays here.
platform::Result<void> failure(const platform::Result<void>& r) {
  if (!r) return status(im::Status::kFailure);
  return {};
}

std::string joinLines(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += names[i];
  }
  return out;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

}  // namespace

// An integer write: a TLV signed integer within −m to m or an unsigned one up
// to m.
platform::Result<std::int64_t> writeInt(const dm::WriteValue& v, std::int64_t m) {
  if (v.Append) return status(im::Status::kInvalidDataType);
  if (v.Data.Type == tlv::TypeInt) {
    const std::int64_t x = v.Data.Element::Int;
    if (x < -m || x > m) return status(im::Status::kConstraintError);
    return x;
  }
  if (v.Data.Type == tlv::TypeUint) {
    if (v.Data.Element::Uint > static_cast<std::uint64_t>(m)) return status(im::Status::kConstraintError);
    return static_cast<std::int64_t>(v.Data.Element::Uint);
  }
  return status(im::Status::kInvalidDataType);
}

void settings::Bind(dm::Notifier n) {
  std::lock_guard lock(mu_);
  note_ = n;
}

void settings::Changed(std::initializer_list<std::uint32_t> attributes) {
  dm::Notifier n;
  {
    std::lock_guard lock(mu_);
    n = note_;
  }
  n.Changed(attributes);
}

const dm::Info& settings::Info() const { return infoOf(kind_); }

platform::Result<dm::Response> settings::Invoke(const dm::Ctx&, std::uint32_t, const tlv::Node&) {
  return status(im::Status::kUnsupportedCommand);
}

platform::Result<void> settings::Read(const dm::Ctx&, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  Helper& h = h_;
  const std::int64_t n = n_;
  switch (kind_) {
    case settingsKind::kTimer:
      switch (attribute) {
        case 0x0000: w.Uint(tag, static_cast<std::uint64_t>(h.Duration(n))); return {};
        case 0x0004: w.String(tag, h.Label(n)); return {};
        case 0x0005:
          w.Uint(tag, static_cast<std::uint64_t>(std::clamp<std::int64_t>(h.Remaining(n, h.cfg_.Now()), 0, kMaxSeconds)));
          return {};
        case 0x0006: w.Uint(tag, static_cast<std::uint64_t>(h.Random(n))); return {};
        case 0x0007: w.Uint(tag, h.Repeats(n) ? 1 : 0); return {};
      }
      break;
    case settingsKind::kAlert:
      if (attribute == 0x0001) {
        w.String(tag, h.Message(n));
        return {};
      }
      break;
    case settingsKind::kDates: {
      if (attribute != 0x0002 && attribute != 0x0003) break;
      const auto [from, until] = h.Dates(n);
      w.Uint(tag, static_cast<std::uint64_t>(attribute == 0x0002 ? from : until));
      return {};
    }
    case settingsKind::kRoot:
      switch (attribute) {
        case 0x0010: w.Uint(tag, 2); return {};
        case 0x0011:
          w.StartArray(tag);
          for (const std::string& entry : h.Manifest()) w.String(tlv::Tag{}, entry);
          w.End();
          return {};
        case 0x0012:
        case 0x0024:
        case 0x0025: w.String(tag, ""); return {};
      }
      break;
    case settingsKind::kNumber:
    case settingsKind::kMode:
    case settingsKind::kCounter:
    case settingsKind::kHook:
      return readMore(attribute, w, tag);
    case settingsKind::kWeather:
    case settingsKind::kCompare:
    case settingsKind::kSensor:
      return readDerived(attribute, w, tag);
  }
  return status(im::Status::kUnsupportedAttribute);
}

platform::Result<void> settings::readMore(std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  Helper& h = h_;
  const std::int64_t n = n_;
  switch (kind_) {
    case settingsKind::kNumber: {
      const helper::Number rec = h.Number(n);
      switch (attribute) {
        case 0x0008: w.Int(tag, rec.Min); return {};
        case 0x0009: w.Int(tag, rec.Max); return {};
        case 0x000A: w.String(tag, rec.Unit); return {};
        case 0x000B: w.Int(tag, rec.Value()); return {};
      }
      break;
    }
    case settingsKind::kMode: {
      const helper::Mode rec = h.Mode(n);
      if (attribute == 0x000C) {
        w.String(tag, joinLines(rec.Names));
        return {};
      }
      if (attribute == 0x000D) {
        w.Uint(tag, static_cast<std::uint64_t>(rec.Current));
        return {};
      }
      break;
    }
    case settingsKind::kCounter: {
      switch (attribute) {
        case 0x000E: w.Uint(tag, static_cast<std::uint64_t>(h.Counter(n).Target)); return {};
        case 0x000F: w.Uint(tag, static_cast<std::uint64_t>(h.Counter(n).Window)); return {};
        case 0x0013: w.Uint(tag, static_cast<std::uint64_t>(h.Count(n, h.cfg_.Now()))); return {};
      }
      break;
    }
    case settingsKind::kHook:
      if (attribute == 0x0014) {
        w.String(tag, h.HookToken(n));
        return {};
      }
      break;
    default:
      break;
  }
  return status(im::Status::kUnsupportedAttribute);
}

platform::Result<void> settings::Write(const dm::Ctx&, std::uint32_t attribute, const dm::WriteValue& v) {
  const auto attr = Info().Attr(attribute);
  if (!attr || attr->Write == Privilege::kNone) return status(im::Status::kUnsupportedWrite);
  Helper& h = h_;
  const std::int64_t n = n_;
  switch (kind_) {
    case settingsKind::kTimer:
      switch (attribute) {
        case 0x0000: {
          auto s = tandrel::cluster::WriteUint(v, kMaxSeconds);
          if (!s) return platform::Fail(s.error());
          if (*s == 0) return status(im::Status::kConstraintError);
          return failure(h.SetDuration(n, static_cast<std::int64_t>(*s)));
        }
        case 0x0004: {
          auto s = tandrel::cluster::WriteString(v, 64);
          if (!s) return platform::Fail(s.error());
          return failure(h.SetLabel(n, *s));
        }
        case 0x0006: {
          auto s = tandrel::cluster::WriteUint(v, kMaxSeconds);
          if (!s) return platform::Fail(s.error());
          return failure(h.SetRandom(n, static_cast<std::int64_t>(*s)));
        }
        case 0x0007: {
          auto s = tandrel::cluster::WriteUint(v, 1);
          if (!s) return platform::Fail(s.error());
          return failure(h.SetRepeat(n, *s == 1));
        }
      }
      break;
    case settingsKind::kAlert: {
      auto s = tandrel::cluster::WriteString(v, 256);
      if (!s) return platform::Fail(s.error());
      return failure(h.SetMessage(n, *s));
    }
    case settingsKind::kDates: {
      auto d = tandrel::cluster::WriteUint(v, 1231);
      if (!d) return platform::Fail(d.error());
      const auto day = static_cast<std::int64_t>(*d);
      if (day != 0 && !IsDay(day)) return status(im::Status::kConstraintError);
      return failure(h.setDatesEnd(n, attribute == 0x0002 ? Helper::DateEnd::kFrom : Helper::DateEnd::kUntil, day,
                                   h.cfg_.Now()));
    }
    case settingsKind::kRoot:
      return writeRoot(attribute, v);
    case settingsKind::kNumber:
    case settingsKind::kMode:
    case settingsKind::kCounter:
    case settingsKind::kHook:
      return writeMore(attribute, v);
    case settingsKind::kWeather:
    case settingsKind::kCompare:
    case settingsKind::kSensor:
      return writeDerived(attribute, v);
  }
  return status(im::Status::kUnsupportedWrite);
}

platform::Result<void> settings::writeRoot(std::uint32_t attribute, const dm::WriteValue& v) {
  Helper& h = h_;
  if (attribute == 0x0012 && h.cfg_.OnPairCode) {
    auto code = tandrel::cluster::WriteString(v, 64);
    if (!code) return platform::Fail(code.error());
    if (code->size() < 16) return status(im::Status::kConstraintError);
    // The code itself is neither logged nor kept here.
    h.cfg_.OnPairCode(*code);
    h.logf("a home controller wrote a pairing code for the web page");
    return {};
  }
  if (attribute == 0x0024 && h.cfg_.OnGrow) return writeGrow(v);
  if (attribute == 0x0025 && h.cfg_.OnZigbee) return writeZigbee(v);
  return status(im::Status::kUnsupportedWrite);
}

platform::Result<void> settings::writeMore(std::uint32_t attribute, const dm::WriteValue& v) {
  Helper& h = h_;
  const std::int64_t n = n_;
  switch (kind_) {
    case settingsKind::kNumber: {
      const helper::Number rec = h.Number(n);
      if (attribute == 0x000A) {
        auto unit = tandrel::cluster::WriteString(v, 16);
        if (!unit) return platform::Fail(unit.error());
        return failure(h.SetNumberRange(n, rec.Min, rec.Max, *unit));
      }
      auto x = writeInt(v, 1000000);
      if (!x) return platform::Fail(x.error());
      const std::int64_t min = attribute == 0x0008 ? *x : rec.Min;
      const std::int64_t max = attribute == 0x0009 ? *x : rec.Max;
      if (min >= max) return status(im::Status::kConstraintError);
      return failure(h.SetNumberRange(n, min, max, rec.Unit));
    }
    case settingsKind::kMode: {
      if (attribute == 0x000C) {
        auto text = tandrel::cluster::WriteString(v, 256);
        if (!text) return platform::Fail(text.error());
        auto names = splitLines(*text);
        if (names.size() > 8) return status(im::Status::kConstraintError);
        return failure(h.SetModeNames(n, names));
      }
      auto s = tandrel::cluster::WriteUint(v, 8);
      if (!s) return platform::Fail(s.error());
      return failure(h.SetMode(n, static_cast<std::int64_t>(*s)));
    }
    case settingsKind::kCounter: {
      const helper::Counter rec = h.Counter(n);
      if (attribute == 0x000E) {
        auto t = tandrel::cluster::WriteUint(v, 1000);
        if (!t) return platform::Fail(t.error());
        if (*t == 0) return status(im::Status::kConstraintError);
        return failure(h.SetCounter(n, static_cast<std::int64_t>(*t), rec.Window));
      }
      auto w = tandrel::cluster::WriteUint(v, kMaxSeconds);
      if (!w) return platform::Fail(w.error());
      return failure(h.SetCounter(n, rec.Target, static_cast<std::int64_t>(*w)));
    }
    case settingsKind::kHook: {
      auto token = tandrel::cluster::WriteString(v, 64);
      if (!token) return platform::Fail(token.error());
      // Only the empty string is accepted: it asks for a new token.
      if (!token->empty()) return status(im::Status::kConstraintError);
      return failure(h.NewHookToken(n));
    }
    default:
      break;
  }
  return status(im::Status::kUnsupportedWrite);
}

}  // namespace brivanta::helper
