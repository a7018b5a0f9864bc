/*
 * Keeps one HomeKit server's identity and numbers in a JSON record and puts accessories on that
 * server. Open reads the record, fills in what is absent or malformed, and builds the server on
 * the pairing store. Later calls look numbers and settings up under one lock; a change is made in
 * memory, saved whole, and undone if the save fails. Publishing adds the services the bridge
 * itself owes the server and hands the list over. Free functions at the end set up a camera's own
 * server and route log lines.
 */
#include "internal/bridge/bridge.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/bridge/numbering.h"
#include "pellow/hap/chars.h"
#include "pellow/identity/setup_code.h"
#include "platform/file.h"
#include "platform/hash.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::bridge {

using platform::Fail;
using platform::Result;

namespace {

constexpr std::string_view kStateFile = "bridge.json";

// A setup ID goes into the setup payload and the TXT record's setup hash, so
// only the form the payload can carry is kept.
bool validSetupID(std::string_view id) {
  // The length is checked first: all_of is true for empty text, so an absent setupID would
  // otherwise pass and never be drawn.
  return id.size() == 4 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
         });
}

}  // namespace

Result<Bridge::state> decodeState(std::string_view text) {
  namespace json = platform::json;
  auto doc = json::Parse(text);
  if (!doc) return Fail(doc.error());
  // Members the text lacks keep these defaults, empty or zero, for Open to repair:
  // {"aids":{"a":5}} decodes with NextAID 0, and Open raises it to 6.
  Bridge::state s;
  // A member's mismatch names its key as the file spells it, an element's
  // the member's key as bound. A number map holds no nulls; a key's null
  // block map is an empty one.
  constexpr std::string_view kElement = "json: cannot decode {kind} into \"{key}\" of type {type}";
  // Binds a map of either integer type; blocks reuses it for its inner maps. {"aids":{"a":-1}} is
  // refused with an error that names "aids", not "a".
  auto numbers = [&](auto& m) { return json::MapOf(m, [](auto& n) { return &n; }, json::NullItem::kRefuse, kElement); };
  const json::Bindings fields = {
      {"code", &s.Code},
      {"setupID", &s.SetupID},
      {"aids", numbers(s.AIDs)},
      {"nextAID", &s.NextAID},
      {"blocks", json::MapOf(s.Blocks, numbers, json::NullItem::kZero, kElement)},
      {"settings", numbers(s.Settings)},
  };
  if (auto r = json::Decode(*doc, fields,
                            {.report = json::Report::kFirstMember,
                             .mismatch = "json: cannot decode {kind} into \"{member}\" of type {type}",
                             .not_object = "json: cannot decode {kind} into \"\" of type record"});
      !r) {
    return Fail(r.error());
  }
  return s;
}

// Members come out in the order assigned here. aids and blocks are set to an empty object first,
// since a loop over an empty map would leave the member out.
std::string encodeState(const Bridge::state& s) {
  platform::json::OrderedJson j = platform::json::OrderedJson::object();
  j["code"] = s.Code;
  j["setupID"] = s.SetupID;
  j["aids"] = platform::json::OrderedJson::object();
  for (const auto& [k, v] : s.AIDs) j["aids"][k] = v;
  j["nextAID"] = s.NextAID;
  j["blocks"] = platform::json::OrderedJson::object();
  for (const auto& [k, names] : s.Blocks) {
    auto& o = j["blocks"][k] = platform::json::OrderedJson::object();
    for (const auto& [n, b] : names) o[n] = b;
  }
  if (!s.Settings.empty()) {
    auto& o = j["settings"] = platform::json::OrderedJson::object();
    for (const auto& [k, v] : s.Settings) o[k] = v;
  }
  return platform::json::Marshal(j, 2) + "\n";
}

// Goes from the record to the store to the server: a bridge.json that can't be read or decoded
// returns before either file is written. Nobody else holds the bridge until it is returned, so s_
// is filled in without the lock.
Result<std::shared_ptr<Bridge>> Bridge::Open(std::filesystem::path dir, std::string name) {
  if (auto r = platform::MkdirAllPrivate(dir.string()); !r) return Fail(r.error());
  std::shared_ptr<Bridge> b(new Bridge(dir));
  auto text = platform::ReadFile((dir / kStateFile).string());
  if (text) {
    auto s = decodeState(*text);
    if (!s) return Fail(platform::Wrap(s.error(), kStateFile));
    b->s_ = std::move(*s);
  } else if (!platform::Is(text.error(), platform::ErrNotExist)) {
    // Only a missing file means a new bridge. Going on after, say, a permission error would draw a
    // new identity and try to save it over the old one.
    return Fail(text.error());
  }

  bool drew = false;
  if (!pellow::identity::ValidCode(b->s_.Code)) {
    b->s_.Code = pellow::identity::NewCode();
    drew = true;
  }
  if (!validSetupID(b->s_.SetupID)) {
    b->s_.SetupID = pellow::identity::NewSetupID();
    drew = true;
  }
  // A file whose nextAID lags its stored IDs (a restored snapshot, a hand
  // edit) would hand out an ID already in use, and publishing refuses the
  // repeat for good once it is saved: the next ID is one past the largest
  // stored. Raised in memory only; the next new key writes it. Blocks need no
  // such care: a new block is always one past the key's largest stored one.
  std::uint64_t next = 2;
  for (const auto& [_, aid] : b->s_.AIDs) next = std::max(next, aid + 1);
  b->s_.NextAID = std::max(b->s_.NextAID, next);
  if (drew) {
    std::lock_guard lock(b->mu_);
    if (auto r = b->saveLocked(); !r) return Fail(r.error());
  }

  auto store = pellow::identity::OpenFileStore((dir / "hap.json").string());
  if (!store) return Fail(store.error());
  b->store_ = std::move(*store);
  b->server_ = std::make_unique<pellow::hap::Server>();
  b->server_->Store = b->store_.get();
  b->server_->Code = b->s_.Code;
  b->server_->SetupID = b->s_.SetupID;
  b->server_->Name = std::move(name);
  b->server_->Category = 2;
  b->server_->Settle = std::chrono::seconds(90);
  return b;
}

Bridge::~Bridge() = default;

// The caller holds mu_. The whole record is written each time, so a save also brings back a file
// that was removed meanwhile.
Result<void> Bridge::saveLocked() {
  platform::AtomicOptions o;
  o.mode = 0600;
  o.temp_prefix = fmt::format(".{}-", kStateFile);
  o.sync_dir = true;
  return platform::WriteFileAtomic((dir_ / kStateFile).string(), encodeState(s_), o);
}

namespace {

platform::Error numberSaveError(const platform::Error& cause) {
  return platform::Wrapf(cause, "bridge: saving the accessory IDs in {}: {}", kStateFile, cause);
}

}  // namespace

// A known key returns without touching the disk. For a new one the record changes before the save,
// as saveLocked writes s_ itself: with NextAID 4 the key gets 4 and the file holds nextAID 5.
Result<std::uint64_t> Bridge::AID(std::string_view key) {
  std::lock_guard lock(mu_);
  if (auto it = s_.AIDs.find(key); it != s_.AIDs.end()) return it->second;
  const std::uint64_t n = s_.NextAID;
  auto [it, _] = s_.AIDs.emplace(std::string(key), n);
  s_.NextAID = n + 1;
  if (auto r = saveLocked(); !r) {
    // Not handed out: after a crash the file would give it to another key.
    s_.AIDs.erase(it);
    s_.NextAID = n;
    return Fail(numberSaveError(r.error()));
  }
  return n;
}

// Counts per key: with {"a":1,"b":5} stored, "c" gets 6 and the gap stays unfilled, while a new
// key starts at 1. The key needs no accessory ID.
Result<std::uint64_t> Bridge::Block(std::string_view key, std::string_view name) {
  std::lock_guard lock(mu_);
  auto outer = s_.Blocks.find(key);
  const bool newKey = outer == s_.Blocks.end();
  if (newKey) outer = s_.Blocks.emplace(std::string(key), decltype(outer->second){}).first;
  auto& names = outer->second;
  if (auto it = names.find(name); it != names.end()) return it->second;
  std::uint64_t top = 0;
  for (const auto& [_, b] : names) top = std::max(top, b);
  auto [it, _] = names.emplace(std::string(name), top + 1);
  if (auto r = saveLocked(); !r) {
    names.erase(it);
    // An inner map made for this call goes too, or the next save would write an empty block map
    // for the key. The name is erased first, since names lives inside outer.
    if (newKey) s_.Blocks.erase(outer);
    return Fail(numberSaveError(r.error()));
  }
  return top + 1;
}

std::string Bridge::Key(std::uint64_t aid) {
  std::lock_guard lock(mu_);
  for (const auto& [k, v] : s_.AIDs) {
    if (v == aid) return k;
  }
  return {};
}

std::int64_t Bridge::Setting(std::string_view key, std::int64_t def) {
  std::lock_guard lock(mu_);
  auto it = s_.Settings.find(key);
  return it == s_.Settings.end() ? def : it->second;
}

Result<void> Bridge::SetSetting(std::string_view key, std::int64_t v) {
  const Value one{key, v};
  return SetSettings(std::span(&one, 1));
}

Result<void> Bridge::SetSettings(std::span<const Value> values) {
  std::lock_guard lock(mu_);
  // A full copy serves as the undo: values may hold one key twice, and putting the map back
  // restores changed values and drops added keys alike.
  const auto before = s_.Settings;
  bool changed = false;
  for (const Value& e : values) {
    auto it = s_.Settings.find(e.key);
    if (it == s_.Settings.end()) {
      s_.Settings.emplace(std::string(e.key), e.v);
      changed = true;
    } else if (it->second != e.v) {
      it->second = e.v;
      changed = true;
    }
  }
  if (!changed) return {};
  if (auto r = saveLocked(); !r) {
    s_.Settings = before;
    return r;
  }
  return {};
}

bool Bridge::Paired() const { return !store_->Pairings().empty(); }

std::shared_ptr<pellow::hap::Accessory> bridgeAccessory(std::string name, std::string serial,
                                                        std::string_view version) {
  auto own = std::make_shared<pellow::hap::Accessory>(1);
  auto info = pellow::hap::NewInfo({.Name = std::move(name),
                                    .Manufacturer = "Brivanta",
                                    .Model = std::string(kMainName),
                                    .Serial = std::move(serial),
                                    .Firmware = firmware(version),
                                    .Identify = {}});
  NumberInfo(*info);
  auto protocol = pellow::hap::NewProtocolInfo();
  // Block 1 puts the service at 1 × 16 = 16 and its version at 17, clear of the information
  // service's IDs.
  NumberInBlock(*protocol, 1);
  own->Services = {std::move(info), std::move(protocol)};
  return own;
}

Result<void> Bridge::Publish(std::string_view version, pellow::hap::AccessoryList accessories) {
  auto own = bridgeAccessory(server_->Name, store_->AccessoryID(), version);
  // The own accessory, AID 1, goes in front, and the sort puts the rest in AID order however the
  // caller built the list: 5, 3 is served as 1, 3, 5.
  accessories.insert(accessories.begin(), std::move(own));
  std::stable_sort(accessories.begin(), accessories.end(),
                   [](const auto& a, const auto& b) { return a->AID < b->AID; });
  return server_->SetAccessories(std::move(accessories));
}

Result<void> Bridge::PublishAccessory(std::string_view key,
                                      std::vector<std::shared_ptr<pellow::hap::Service>> services) {
  // The block is saved under key like any other, so the protocol service keeps its instance IDs on
  // every publish; after a "motion" block 1 it gets block 2, thus 32 and 33.
  auto block = Block(key, "protocol");
  if (!block) return Fail(block.error());
  auto protocol = pellow::hap::NewProtocolInfo();
  NumberInBlock(*protocol, *block);
  services.push_back(std::move(protocol));
  auto acc = std::make_shared<pellow::hap::Accessory>(1);
  acc->Services = std::move(services);
  return server_->SetAccessories({std::move(acc)});
}

// 58 bytes of name, a blank and four digits make 63, the most a DNS label holds. The digits let
// servers of the same name differ.
std::string Bridge::Instance() const {
  const std::string id = store_->AccessoryID();
  const auto digest = platform::Sha256Sum(
      std::span(reinterpret_cast<const std::uint8_t*>(id.data()), id.size()));
  return fmt::format("{} {:02X}{:02X}", platform::CutUTF8(server_->Name, 58), digest[0], digest[1]);
}

tandrel::mdns::Service Bridge::Service(std::uint16_t port) const {
  tandrel::mdns::Service s;
  s.Instance = Instance();
  s.Type = tandrel::mdns::Name{{"_hap", "_tcp", "local"}};
  s.Port = port;
  s.TXT = server_->TXT();
  return s;
}

Result<std::shared_ptr<Bridge>> openCameraKey(const std::filesystem::path& dir, std::string_view key,
                                              std::string name, std::string_view code, std::int64_t category) {
  auto b = Bridge::Open(CameraDir(dir, key), std::move(name));
  if (!b) return b;
  if (!code.empty()) (*b)->Server().Code = std::string(code);
  (*b)->Server().Category = category;
  return b;
}

void logHAP(Bridge& b, bool verbose, const platform::LogFunc& logf) {
  if (!logf) return;
  pellow::hap::Server& s = b.Server();
  // Both hooks hold their own copy of logf, and this one the name as it is now, so neither depends
  // on the caller's reference afterwards.
  s.PairLogf = [name = s.Name, logf](const std::string& line) { logf(fmt::format("{}: {}", name, line)); };
  if (verbose) s.Logf = [logf](const std::string& line) { logf(line); };
}

}  // namespace brivanta::bridge
