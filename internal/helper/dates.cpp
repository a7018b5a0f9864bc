/*
 * Shows whether today lies in a stored range of days as a contact sensor per range. Edits change
 * the record inside a Change and pass through reportLocked, which queues a sensor update when the
 * answer differs from the last one in inRange_. Ticks use the same method but skip the work until
 * the day can have changed. Settings reads and writes end up in Dates and setEnd.
 */
#include "internal/helper/dates.h"

#include "internal/helper/layout.h"
#include "tandrel/cluster/args.h"

namespace brivanta::helper {
namespace {

namespace dm = tandrel::dm;
namespace im = tandrel::im;
namespace tlv = tandrel::tlv;
namespace cluster = tandrel::cluster;

}  // namespace

DateKind::DateKind(Core& core) : core_(core) {
  for (std::int64_t n = 1; n <= core_.Cfg().Dates; ++n) {
    sensors_.push_back(cluster::NewBooleanState(false));
    sets_.push_back(std::make_shared<settings>(*this, n));
  }
}

std::pair<std::int64_t, std::int64_t> DateKind::Dates(std::int64_t n) {
  const helper::Dates d = core_.Stored(&State::Dates, n);
  return {d.From, d.Until};
}

// Both ends must be days here, whereas setEnd also accepts 0 for the end it writes.
platform::Result<void> DateKind::SetDates(std::int64_t n, std::int64_t from, std::int64_t until, Time now) {
  if (n < 1 || n > core_.Cfg().Dates) return platform::Fail(platform::Errorf("no date range {}", n));
  if (!IsDay(from) || !IsDay(until)) {
    return platform::Fail(platform::Errorf("{} to {} aren't days as MMDD", from, until));
  }
  platform::Result<void> saved;
  {
    Change c(core_);
    c.State().Dates[n] = helper::Dates{from, until};
    c.Save();
    reportLocked(c, n, now, force::kNo);
    saved = c.Done();
  }
  sets_[n - 1]->Changed({0x0002, 0x0003});
  return saved;
}

platform::Result<void> DateKind::setEnd(std::int64_t n, end which, std::int64_t value, Time now) {
  if (n < 1 || n > core_.Cfg().Dates) return platform::Fail(platform::Errorf("no date range {}", n));
  if (value != 0 && !IsDay(value)) return platform::Fail(platform::Errorf("{} isn't a day as MMDD", value));
  platform::Result<void> saved;
  {
    Change c(core_);
    // Editing the stored record under the lock keeps the other end as it is. If there was no
    // record, this creates one whose other end keeps its default.
    helper::Dates& d = c.State().Dates[n];
    (which == end::kFrom ? d.From : d.Until) = value;
    c.Save();
    reportLocked(c, n, now, force::kNo);
    saved = c.Done();
  }
  sets_[n - 1]->Changed({which == end::kFrom ? 0x0002u : 0x0003u});
  return saved;
}

// The first call for a range finds no entry in inRange_ and so reports even without force. The
// answer is noted before the sensor update runs, so a later call under the lock compares with the
// newest answer.
void DateKind::reportLocked(Change& c, std::int64_t n, Time now, force f) {
  const helper::Dates d = storedOr(c.State().Dates, n);
  const bool in = d.Contains(now, core_.Cfg().Location);
  auto it = inRange_.find(n);
  if (it != inRange_.end() && it->second == in && f == force::kNo) return;
  inRange_[n] = in;
  c.Then([sensor = sensors_[n - 1], in] { sensor->Set(in); });
}

platform::Result<void> DateKind::Add(const AddFunc& add, Time) {
  for (std::int64_t n = 1; n <= core_.Cfg().Dates; ++n) {
    // Ranges take one endpoint each, from 301 up; Manifest repeats that start and step.
    if (auto r = add(endpoint(300 + n, {kContactSensor, kBridgedNode}, 1),
                     {Core::NewIdentify(), sensors_[n - 1], core_.Info("Dates", n), sets_[n - 1]});
        !r) {
      return r;
    }
  }
  return {};
}

// Forced, so that each sensor is set from the stored ranges whatever inRange_ holds.
void DateKind::StartLocked(Change& c, Time now) {
  for (std::int64_t n = 1; n <= core_.Cfg().Dates; ++n) reportLocked(c, n, now, force::kYes);
}

void DateKind::TickLocked(Change& c, Time now) {
  const auto& dates = c.State().Dates;
  // After a pass at 10:00 with the next change at midnight, a tick at 10:01 returns here and one
  // at exactly midnight goes on. A clock set back to 09:00 puts passed_ in the future and forces a
  // pass. Edited ranges differ from the copy and do so too.
  if (passed_ && *passed_ <= now && now < nextChange_ && passedDates_ == dates) return;
  ++passes_;
  for (std::int64_t n = 1; n <= core_.Cfg().Dates; ++n) reportLocked(c, n, now, force::kNo);
  passed_ = now;
  passedDates_ = dates;
  nextChange_ = NextDayChange(now, core_.Cfg().Location);
}

std::uint64_t DateKind::Passes() {
  // Made just to hold the lock while reading; without Save nothing is written.
  Change c(core_);
  return passes_;
}

// Copies the answers last reported; it does not evaluate the ranges for the time given.
void DateKind::SnapshotLocked(Change&, helper::Snapshot& s, Time) { s.InRange = inRange_; }

ManifestKind DateKind::Manifest() const {
  using S = ManifestSetting;
  return {"dates", "Brivanta Dates", "Date ranges", core_.Cfg().Dates, 49, "-dates", 301, 1,
          {manifestPart("inRange", 0, "contact", "closed")},
          {S{.Role = "from", .Attribute = 0x02, .Type = "day"}, S{.Role = "until", .Attribute = 0x03, .Type = "day"}}};
}

const dm::Info& DateKind::SettingsInfo() const {
  static const dm::Info info = settingsInfo({rwSetting(0x0002), rwSetting(0x0003)});
  return info;
}

platform::Result<void> DateKind::ReadSetting(std::int64_t n, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  if (attribute != 0x0002 && attribute != 0x0003) return settingsStatus(im::Status::kUnsupportedAttribute);
  const auto [from, until] = Dates(n);
  w.Uint(tag, static_cast<std::uint64_t>(attribute == 0x0002 ? from : until));
  return {};
}

platform::Result<void> DateKind::WriteSetting(std::int64_t n, std::uint32_t attribute, const dm::WriteValue& v) {
  // 1231 is the last day as MMDD. Numbers below it such as 1199 name no day, so the value is still
  // checked with IsDay, and 0 is let through to setEnd.
  auto d = cluster::WriteUint(v, 1231);
  if (!d) return platform::Fail(d.error());
  const auto day = static_cast<std::int64_t>(*d);
  if (day != 0 && !IsDay(day)) return settingsStatus(im::Status::kConstraintError);
  return asFailure(setEnd(n, attribute == 0x0002 ? end::kFrom : end::kUntil, day, core_.Now()));
}

}  // namespace brivanta::helper
