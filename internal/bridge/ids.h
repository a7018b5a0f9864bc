#pragma once
// IDs is what a driver needs from the bridge it is placed on: stable
// accessory numbers and instance-number blocks, handed out once per key and
// kept across restarts, and small integer settings kept with them.
//
// AID and Block return a number only once it is saved: a number that could
// be handed out again after a crash is never given. A failed save returns the
// error and the number is not taken.
//
// Thread-safety: implementations are safe to call from any thread.
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/error.h"

namespace brivanta::bridge {

class IDs {
 public:
  virtual ~IDs() = default;
  // The accessory number for key (2 and up), the same across restarts.
  virtual platform::Result<std::uint64_t> AID(std::string_view key) = 0;
  // The first instance number of the block named name inside the accessory
  // of key, the same across restarts.
  virtual platform::Result<std::uint64_t> Block(std::string_view key,
                                                std::string_view name) = 0;
  // The setting stored under key, or def when none is stored.
  virtual std::int64_t Setting(std::string_view key, std::int64_t def) = 0;
  // Stores v under key and saves it.
  virtual platform::Result<void> SetSetting(std::string_view key, std::int64_t v) = 0;

  struct Value {
    std::string_view key;
    std::int64_t v;
  };
  // Stores every value under its key. This default stores them one by one
  // and gives the first failure; a provider that saves a file overrides it to
  // save once, all of them or (on failure) none.
  virtual platform::Result<void> SetSettings(std::span<const Value> values) {
    platform::Result<void> first;
    for (const Value& e : values) {
      if (auto r = SetSetting(e.key, e.v); !r && first) first = r;
    }
    return first;
  }
};

}  // namespace brivanta::bridge
