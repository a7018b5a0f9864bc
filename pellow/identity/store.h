#pragma once
// Store is the accessory server's store: the pairing store with the
// configuration number added, which the server announces and raises whenever
// the set of accessories it serves changes.
//
// Thread-safety: as pair::Store; every call is atomic by itself.
// Errors: ConfigNumber fails when a new number cannot be kept, and then
// nothing changes.
#include <cstdint>
#include <string_view>

#include "pellow/pair/store.h"
#include "platform/error.h"

namespace pellow::identity {

class Store : public pair::Store {
 public:
  // The configuration number for this configuration hash: the stored one
  // while the hash is unchanged, a new one (1 to 65535) when it changed.
  [[nodiscard]] virtual platform::Result<std::int64_t> ConfigNumber(std::string_view hash) = 0;
};

}  // namespace pellow::identity
