#pragma once
// Service is one HomeKit service of an accessory: a type, an instance ID
// shared with the accessory's characteristics, flags, the services it links
// to and its characteristics in order.
//
// Thread-safety: set up before the accessory set is handed to a server and
// only read afterwards.
// Lifetime: held by std::shared_ptr. Linked services are borrowed: they must
// belong to the same accessory (the server checks it), which owns them.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pellow/hap/characteristic.h"

namespace pellow::hap {

class Service {
 public:
  std::string Type;
  std::uint64_t IID = 0;
  bool Primary = false;
  bool Hidden = false;
  std::vector<const Service*> Linked;
  std::vector<std::shared_ptr<Characteristic>> Chars;

  // The first characteristic whose Type is exactly t, or null; the pointer
  // held here, so a caller that only reads through it copies no count.
  [[nodiscard]] const std::shared_ptr<Characteristic>& Char(std::string_view t) const;
};

}  // namespace pellow::hap
