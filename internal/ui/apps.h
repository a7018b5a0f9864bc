#pragma once
// PairCodes holds the one pairing code a home controller wrote over Matter
// for the companion app: only its SHA-256, valid for two minutes and good
// for one pairing. The serve loop makes one when the web page is on, and
// the helper's pair-code hook offers each code written to it.
//
//   codes->Offer(code, now);          // the helper's hook
//   if (codes->Take(sent, now)) ...    // POST /v1/home/pair
//
// Thread-safety: Offer and Take may be called from any task; one lock
// guards the pending code, and hashing happens outside it.
// Kept in memory only: no code survives a restart.
#include <chrono>
#include <mutex>
#include <string_view>

#include "platform/hash.h"

namespace brivanta::ui {

struct PairCodes {
  using Time = std::chrono::system_clock::time_point;
  static constexpr std::chrono::seconds kValid{120};

  // Makes code the pending code until now + kValid, replacing any earlier
  // one; an empty code withdraws the pending one.
  void Offer(std::string_view code, Time now);
  // True, and the pending code used up, when code is the pending code and
  // now is not past its end. A wrong code leaves the pending one as it was.
  [[nodiscard]] bool Take(std::string_view code, Time now);

 private:
  std::mutex mu_;
  // Guarded by mu_. until_ zero: no code pending.
  platform::Sha256Digest sum_{};
  Time until_{};
};

}  // namespace brivanta::ui
