#pragma once
// Accessory numbers for tests: each key gets the next accessory ID from 2
// and its blocks the next numbers from 1, kept in memory.
//
// Thread-safety: none; a test sets up its devices on one task.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "internal/bridge/ids.h"

namespace brivanta::drivers::kasa::testing {

class MemoryIDs final : public bridge::IDs {
 public:
  platform::Result<std::uint64_t> AID(std::string_view key) override {
    return aids.try_emplace(std::string(key), aids.size() + 2).first->second;
  }
  platform::Result<std::uint64_t> Block(std::string_view key, std::string_view name) override {
    auto& blocks = this->blocks[std::string(key)];
    return blocks.try_emplace(std::string(name), blocks.size() + 1).first->second;
  }
  std::int64_t Setting(std::string_view, std::int64_t def) override { return def; }
  platform::Result<void> SetSetting(std::string_view, std::int64_t) override { return {}; }

  std::map<std::string, std::uint64_t> aids;
  std::map<std::string, std::map<std::string, std::uint64_t>> blocks;
};

}  // namespace brivanta::drivers::kasa::testing
