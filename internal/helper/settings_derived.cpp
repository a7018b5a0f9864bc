// The settings cluster's attributes of the weather accessory, comparisons and
// made-up sensors. The cluster checks only the bounds of each attribute; the
// setter checks the whole record, and its refusal answers CONSTRAINT_ERROR.
#include <cmath>

#include "internal/helper/helper.h"
#include "internal/helper/settings.h"
#include "tandrel/cluster/args.h"
#include "tandrel/im/status.h"

namespace brivanta::helper {
namespace {

namespace dm = tandrel::dm;
namespace im = tandrel::im;
namespace tlv = tandrel::tlv;

std::unexpected<platform::Error> statusErr(im::Status s) { return platform::Fail(im::Err(s)); }

platform::Result<void> refused(const platform::Result<void>& r) {
  if (!r) return statusErr(im::Status::kConstraintError);
  return {};
}

}  // namespace

platform::Result<void> settings::readDerived(std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  Helper& h = h_;
  switch (kind_) {
    case settingsKind::kWeather: {
      const helper::Weather s = h.WeatherSettings();
      switch (attribute) {
        case 0x15: w.Int(tag, s.Latitude); return {};
        case 0x16: w.Int(tag, s.Longitude); return {};
        case 0x17: w.Uint(tag, static_cast<std::uint64_t>(s.RainHours)); return {};
        case 0x18: w.Int(tag, s.Frost); return {};
        case 0x19: {
          const Time at = h.WeatherUpdated();
          const auto secs = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
          w.Uint(tag, at == Time{} || secs < 0 ? 0 : static_cast<std::uint64_t>(secs));
          return {};
        }
      }
      break;
    }
    case settingsKind::kCompare: {
      const helper::Compare c = h.CompareSettings(n_);
      switch (attribute) {
        case 0x1A: w.String(tag, c.A); return {};
        case 0x1B: w.String(tag, c.B); return {};
        case 0x1C: w.Uint(tag, static_cast<std::uint64_t>(c.Op)); return {};
        case 0x1D: w.Int(tag, c.Offset); return {};
        case 0x1E: w.Uint(tag, static_cast<std::uint64_t>(c.Margin)); return {};
      }
      break;
    }
    case settingsKind::kSensor: {
      const helper::Sensor s = h.SensorSettings(n_);
      switch (attribute) {
        case 0x1F: w.String(tag, s.Sources); return {};
        case 0x20: w.Uint(tag, static_cast<std::uint64_t>(s.Function)); return {};
        case 0x21: w.Int(tag, s.Threshold); return {};
        case 0x22: w.Uint(tag, static_cast<std::uint64_t>(s.Minutes)); return {};
        case 0x23: {
          const auto [known, value] = h.SensorReading(n_);
          if (!known) {
            w.Null(tag);
            return {};
          }
          w.Int(tag, static_cast<std::int64_t>(std::round(std::clamp(value * 100, -1e8, 1e8))));
          return {};
        }
      }
      break;
    }
    default:
      break;
  }
  return statusErr(im::Status::kUnsupportedAttribute);
}

platform::Result<void> settings::writeDerived(std::uint32_t attribute, const dm::WriteValue& v) {
  Helper& h = h_;
  const std::int64_t n = n_;
  switch (kind_) {
    case settingsKind::kWeather: {
      static constexpr std::int64_t bounds[] = {900000, 1800000, 24, 1000};
      if (attribute < 0x15 || attribute > 0x18) break;
      auto x = writeInt(v, bounds[attribute - 0x15]);
      if (!x) return platform::Fail(x.error());
      return refused(h.SetWeather([attribute, x = *x](helper::Weather& w) -> platform::Result<void> {
        switch (attribute) {
          case 0x15: w.Latitude = x; w.Set = true; break;
          case 0x16: w.Longitude = x; w.Set = true; break;
          case 0x17: w.RainHours = x; break;
          default: w.Frost = x; break;
        }
        return {};
      }));
    }
    case settingsKind::kCompare: {
      if (attribute == 0x1A || attribute == 0x1B) {
        auto text = tandrel::cluster::WriteString(v, 200);
        if (!text) return platform::Fail(text.error());
        return refused(h.SetCompare(n, [attribute, t = *text](helper::Compare& c) -> platform::Result<void> {
          (attribute == 0x1A ? c.A : c.B) = t;
          return {};
        }));
      }
      if (attribute < 0x1C || attribute > 0x1E) break;
      auto x = writeInt(v, attribute == 0x1C ? 2 : 100000000);
      if (!x) return platform::Fail(x.error());
      return refused(h.SetCompare(n, [attribute, x = *x](helper::Compare& c) -> platform::Result<void> {
        (attribute == 0x1C ? c.Op : attribute == 0x1D ? c.Offset : c.Margin) = x;
        return {};
      }));
    }
    case settingsKind::kSensor: {
      if (attribute == 0x1F) {
        auto text = tandrel::cluster::WriteString(v, 600);
        if (!text) return platform::Fail(text.error());
        return refused(h.SetSensor(n, [t = *text](helper::Sensor& s) -> platform::Result<void> {
          s.Sources = t;
          return {};
        }));
      }
      if (attribute < 0x20 || attribute > 0x22) break;
      auto x = writeInt(v, attribute == 0x20 ? 8 : attribute == 0x21 ? 100000000 : 10080);
      if (!x) return platform::Fail(x.error());
      return refused(h.SetSensor(n, [attribute, x = *x](helper::Sensor& s) -> platform::Result<void> {
        (attribute == 0x20 ? s.Function : attribute == 0x21 ? s.Threshold : s.Minutes) = x;
        return {};
      }));
    }
    default:
      break;
  }
  return statusErr(im::Status::kUnsupportedWrite);
}

}  // namespace brivanta::helper
