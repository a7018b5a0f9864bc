#include "pellow/hds/value.h"

namespace pellow::hds {

const platform::Error ErrCutShort = platform::Error::Sentinel("hds: value cut short");

platform::Result<Bytes> appendValue(Bytes, const Value&) { return platform::Fail("hds: not yet"); }
platform::Result<Value> Unmarshal(std::span<const std::uint8_t>) { return platform::Fail("hds: not yet"); }

}  // namespace pellow::hds
