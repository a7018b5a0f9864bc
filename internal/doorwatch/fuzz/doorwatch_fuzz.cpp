// Feeds arbitrary bytes to the reader of doorwatch.json, which a user writes
// by hand or a restore brings back. Beyond "no crash": whatever the reader
// accepts has a delay of at least a minute and set, different door names;
// it always becomes the reminders' accessories (Ready, then a Timer and a
// Left Open per door), each with its own accessory number, and the HomeKit
// accessory database made from them is JSON a controller can read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/bridge/ids.h"
#include "internal/doorwatch/doorwatch.h"
#include "pellow/hap/db.h"
#include "platform/testing/fake_clock.h"

namespace {

// Numbers handed out in memory, a new one for every new key.
class memoryIDs final : public brivanta::bridge::IDs {
 public:
  platform::Result<std::uint64_t> AID(std::string_view key) override {
    return aids_.try_emplace(std::string(key), aids_.size() + 2).first->second;
  }
  platform::Result<std::uint64_t> Block(std::string_view key, std::string_view name) override {
    const auto k = std::make_pair(std::string(key), std::string(name));
    const auto at = blocks_.find(k);
    if (at != blocks_.end()) return at->second;
    return blocks_.emplace(k, 16 + 16 * blocks_.size()).first->second;
  }
  std::int64_t Setting(std::string_view, std::int64_t def) override { return def; }
  platform::Result<void> SetSetting(std::string_view, std::int64_t) override { return {}; }

 private:
  std::map<std::string, std::uint64_t, std::less<>> aids_;
  std::map<std::pair<std::string, std::string>, std::uint64_t> blocks_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace dw = brivanta::doorwatch;
  auto cfg = dw::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!cfg) return 0;
  if (cfg->delay < std::chrono::minutes(1) || cfg->Doors.empty()) std::abort();
  if (std::set<std::string>(cfg->Doors.begin(), cfg->Doors.end()).size() != cfg->Doors.size()) std::abort();

  const std::size_t doors = cfg->Doors.size();
  memoryIDs ids;
  platform::testing::FakeClock clock;
  auto r = dw::Reminders::New(std::move(*cfg), ids, {}, &clock);
  if (!r) std::abort();
  const auto& list = (*r)->Accessories;
  if (list.size() != 1 + 2 * doors) std::abort();
  std::set<std::uint64_t> aids;
  for (const auto& a : list) aids.insert(a->AID);
  if (aids.size() != list.size()) std::abort();
  (*r)->Tick();
  if (!nlohmann::json::accept(pellow::hap::database(list, true))) std::abort();
  return 0;
}
