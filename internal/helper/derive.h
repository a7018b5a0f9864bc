#pragma once
// The derived accessories' common pass: the weather, comparisons and made-up
// sensors report what they work out from value sources (sources.h) at most
// every 10 seconds, and all of them at once after a change of any one's
// settings. Each such kind joins the pass as a derivedPart; sourceValues
// reads the values the sources name.
//
// Thread-safety: the methods run with the core's lock held, through the
// Change they are given.
// Lifetime: the pass and the values borrow the kinds that join or feed them,
// which live as long as the helper.
#include <utility>
#include <vector>

#include "internal/helper/core.h"
#include "internal/helper/sources.h"

namespace brivanta::helper {

class NumberKind;
class WeatherKind;

class derivedPart {
 public:
  virtual ~derivedPart() = default;
  // Works out the part's accessories and queues their reports.
  virtual void DeriveLocked(Change& c, Time now) = 0;
};

class derivedPass {
 public:
  // Parts are derived in the order they joined.
  void Join(derivedPart& part) { parts_.push_back(&part); }
  // The tick's pass, skipped within 10 s of the last.
  void TickLocked(Change& c, Time now);
  // A pass at once.
  void ForceLocked(Change& c, Time now);

 private:
  std::vector<derivedPart*> parts_;
  Time at_{};  // guarded by the core's lock
};

class sourceValues {
 public:
  sourceValues(NumberKind& numbers, WeatherKind& weather) : numbers_(numbers), weather_(weather) {}
  // The most recently updated known alternative: (known, value).
  [[nodiscard]] std::pair<bool, double> ValueLocked(Change& c, const sourceAlts& alts, Time now) const;

 private:
  NumberKind& numbers_;
  WeatherKind& weather_;
};

}  // namespace brivanta::helper
