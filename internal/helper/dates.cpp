// Date ranges: a contact sensor that is closed on the days of the year inside
// the range, in the home's time zone.
#include "internal/helper/defaults.h"
#include "internal/helper/helper.h"

namespace brivanta::helper {

std::pair<std::int64_t, std::int64_t> Helper::Dates(std::int64_t n) {
  const helper::Dates d = readStored(state_.Dates, n);
  return {d.From, d.Until};
}

platform::Result<void> Helper::SetDates(std::int64_t n, std::int64_t from, std::int64_t until, Time now) {
  if (n < 1 || n > cfg_.Dates) return platform::Fail(platform::Errorf("no date range {}", n));
  if (!IsDay(from) || !IsDay(until)) {
    return platform::Fail(platform::Errorf("{} to {} aren't days as MMDD", from, until));
  }
  Actions acts;
  {
    std::lock_guard lock(mu_);
    state_.Dates[n] = helper::Dates{from, until};
    saveLocked();
    acts = reportDates(n, now, Force::kNo);
  }
  run(acts);
  dset_[n - 1]->Changed({0x0002, 0x0003});
  return {};
}

platform::Result<void> Helper::setDatesEnd(std::int64_t n, DateEnd which, std::int64_t value, Time now) {
  if (n < 1 || n > cfg_.Dates) return platform::Fail(platform::Errorf("no date range {}", n));
  if (value != 0 && !IsDay(value)) return platform::Fail(platform::Errorf("{} isn't a day as MMDD", value));
  Actions acts;
  {
    std::lock_guard lock(mu_);
    helper::Dates& d = state_.Dates[n];
    (which == DateEnd::kFrom ? d.From : d.Until) = value;
    saveLocked();
    acts = reportDates(n, now, Force::kNo);
  }
  run(acts);
  dset_[n - 1]->Changed({which == DateEnd::kFrom ? 0x0002u : 0x0003u});
  return {};
}

Helper::Actions Helper::reportDates(std::int64_t n, Time now, Force force) {
  const helper::Dates d = storedOr(state_.Dates, n);
  const bool in = d.Contains(now, cfg_.Location);
  auto it = inRange_.find(n);
  if (it != inRange_.end() && it->second == in && force == Force::kNo) return {};
  inRange_[n] = in;
  return {[sensor = dates_[n - 1], in] { sensor->Set(in); }};
}

void Helper::Tick(Time now) {
  Actions acts;
  {
    std::lock_guard lock(mu_);
    bool timersChanged = false;
    tickTimersLocked(now, acts, timersChanged);
    for (auto it = showing_.begin(); it != showing_.end();) {
      if (it->second > now) {
        ++it;
        continue;
      }
      acts.push_back(holdEnd(it->first));
      it = showing_.erase(it);
    }
    for (std::int64_t n = 1; n <= cfg_.Dates; ++n) {
      Actions a = reportDates(n, now, Force::kNo);
      acts.insert(acts.end(), a.begin(), a.end());
    }
    Actions a = tickMoreLocked(now);
    acts.insert(acts.end(), a.begin(), a.end());
    if (timersChanged) saveLocked();
  }
  run(acts);
}

}  // namespace brivanta::helper
