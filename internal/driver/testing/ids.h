#pragma once
// The bridge's numbering in memory, for the makers' tests: each key gets the
// next accessory ID from 2 and its blocks the next numbers from 1; settings
// are kept in memory.
//
// Thread-safety: every call takes the object's lock, so devices may be
// numbered from several tasks.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/bridge/ids.h"

namespace brivanta::driver::testing {

class testIDs final : public bridge::IDs {
 public:
  platform::Result<std::uint64_t> AID(std::string_view key) override {
    std::lock_guard lk(mu_);
    return aids_.try_emplace(std::string(key), aids_.size() + 2).first->second;
  }
  platform::Result<std::uint64_t> Block(std::string_view key, std::string_view name) override {
    std::lock_guard lk(mu_);
    auto& m = blocks_[std::string(key)];
    return m.try_emplace(std::string(name), m.size() + 1).first->second;
  }
  std::int64_t Setting(std::string_view key, std::int64_t def) override {
    std::lock_guard lk(mu_);
    auto it = settings_.find(std::string(key));
    return it == settings_.end() ? def : it->second;
  }
  platform::Result<void> SetSetting(std::string_view key, std::int64_t v) override {
    std::lock_guard lk(mu_);
    settings_[std::string(key)] = v;
    return {};
  }

  // The accessory ID key was given; 0 when it was given none.
  [[nodiscard]] std::uint64_t aidOf(std::string_view key) const {
    std::lock_guard lk(mu_);
    auto it = aids_.find(std::string(key));
    return it == aids_.end() ? 0 : it->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::uint64_t> aids_;                          // guarded by mu_
  std::map<std::string, std::map<std::string, std::uint64_t>> blocks_;  // guarded by mu_
  std::map<std::string, std::int64_t> settings_;                        // guarded by mu_
};

}  // namespace brivanta::driver::testing
