#pragma once
// Accessory is one HomeKit accessory: its accessory id, its services, and
// whether it answers. Whoever supervises the device behind it (the health
// registry) marks it not reachable; the accessory server and the Matter side of
// bridged devices read the mark and show the accessory as not responding.
//
// Thread-safety: SetReachable and Reachable may be called from any task
// without a lock. AID and Services are set up before the accessory is
// published and only read afterwards.
// Lifetime: an Accessory is neither copied nor moved once made, because tasks
// hold it by address.
#include <atomic>
#include <cstdint>
#include <vector>

#include "pellow/hap/service.h"

namespace pellow::hap {

class Accessory {
 public:
  Accessory() = default;
  explicit Accessory(std::uint64_t aid) : AID(aid) {}
  Accessory(const Accessory&) = delete;
  Accessory& operator=(const Accessory&) = delete;

  // Marks the accessory as answering (true) or not (false).
  void SetReachable(bool ok) { down_.store(!ok, std::memory_order_release); }
  [[nodiscard]] bool Reachable() const { return !down_.load(std::memory_order_acquire); }

  std::uint64_t AID = 0;
  std::vector<Service> Services;

 private:
  // False when the accessory is made: a new accessory answers until told not.
  std::atomic<bool> down_{false};
};

}  // namespace pellow::hap
