#pragma once
// The few miIO methods of a robot vacuum the driver uses: its status, its
// consumables, start cleaning, and go home (pause, then dock); and what
// "miIO.info" says of it when it is linked.
//
//   auto st = roborock::GetStatus(ctx, client);
//   if (st && st->Cleaning()) ...
//
// Thread-safety: as the Client's: one exchange at a time per vacuum.
// Errors: the Client's; "get_status: empty answer", "get_consumable: empty
// answer"; "<method>: <decoding error>".
#include <cstdint>
#include <string>

#include "internal/drivers/roborock/miio.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::drivers::roborock {

// The filter's life: 150 hours of work.
inline constexpr std::int64_t kFilterLife = 540000;

struct Status {
  std::int64_t State = 0;      // "state", the vacuum's state code
  std::int64_t Battery = 0;    // "battery", percent
  std::int64_t ErrorCode = 0;  // "error_code", 0 without a fault

  [[nodiscard]] bool Cleaning() const { return State == 5 || State == 11 || State == 16 || State == 17 || State == 18; }
  [[nodiscard]] bool Charging() const { return State == 8; }
  [[nodiscard]] bool Docked() const { return State == 8 || State == 100; }
};

struct Consumables {
  std::int64_t Filter = 0;  // "filter_work_time": seconds the filter has worked

  // The remaining life in percent, 0 to 100.
  [[nodiscard]] std::int64_t FilterLeft() const;
};

struct Info {
  std::string Model;     // "model"
  std::string Firmware;  // "fw_ver"
};

[[nodiscard]] platform::Result<Status> GetStatus(const platform::Context& ctx, Client& c);
[[nodiscard]] platform::Result<Consumables> GetConsumables(const platform::Context& ctx, Client& c);
[[nodiscard]] platform::Result<Info> GetInfo(const platform::Context& ctx, Client& c);
[[nodiscard]] platform::Result<void> Start(const platform::Context& ctx, Client& c);
// Pauses (its failure doesn't matter: a docked vacuum refuses it), then docks.
[[nodiscard]] platform::Result<void> Home(const platform::Context& ctx, Client& c);

}  // namespace brivanta::drivers::roborock
