#pragma once
// The instance numbers of a bridged accessory's services, as bridge.json's
// blocks lay them out: the accessory-information service has IID 1 and its
// characteristics 2, 3, …; a service in block n has IID n × 16 and its
// characteristics n × 16 + 1, … in their order (at most 15 of them).
//
//   bridge::NumberInfo(*info);
//   auto b = ids.Block(key, "switch");
//   if (!b) return platform::Fail(b.error());
//   bridge::NumberInBlock(*sw, *b);
//
// Thread-safety: for services not yet handed to a server.
#include <cstdint>

#include "pellow/hap/service.h"

namespace brivanta::bridge {

// s gets first, its characteristics first + 1, … in order.
inline void NumberFrom(pellow::hap::Service& s, std::uint64_t first) {
  s.IID = first;
  for (auto& c : s.Chars) c->IID = ++first;
}

// The accessory-information service: IID 1, its characteristics from 2.
inline void NumberInfo(pellow::hap::Service& info) { NumberFrom(info, 1); }

// A service in IID block n: n × 16, its characteristics from n × 16 + 1.
inline void NumberInBlock(pellow::hap::Service& s, std::uint64_t block) { NumberFrom(s, block * 16); }

}  // namespace brivanta::bridge
