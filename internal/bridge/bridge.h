#pragma once
// Bridge is one HomeKit accessory server of the program (the main bridge, a
// child bridge or a camera paired on its own) with its identity and its
// stable numbers, kept in a directory of its own:
//   bridge.json  the setup code, setup ID, accessory IDs, instance-ID blocks
//                and small integer settings of drivers (written here);
//   hap.json     the pairing store of the HomeKit server.
//
// bridge.json is one object, two-space indented with sorted map keys and a
// final line end, written whole through a temporary file, flushed, renamed
// and with its directory flushed; the file is 0600 and the directory 0700:
//   {"code": "DDD-DD-DDD", "setupID": "4 chars", "aids": {key: aid},
//    "nextAID": n, "blocks": {key: {name: block}}, "settings": {key: v}}
// "settings" is left out while empty. Reading ignores unknown keys.
//
// Numbering: accessory ID 1 is the server's own accessory; keys get 2, 3, …
// in the order they are first asked for and keep them for as long as the
// file is kept. A new key never gets a stored ID, whatever "nextAID" says. A service in block n has instance ID n × 16 and its
// characteristics n × 16 + 1 … (at most 15); blocks count from 1 per key, so
// instance IDs below 16 stay free for the accessory-information service.
// A new number is handed out only once the file holding it is written.
//
// Thread-safety: every method may be called from any task; one lock guards
// the record and its saves (the disk write happens under it). Instance and
// Service take no lock of the bridge.
// Lifetime: a Bridge lives until the end of the process once opened; its
// Server is closed by whoever serves it.
// Errors: Open gives the file system's errors as they are, "bridge.json:
// <cause>" for a file that does not decode, and the pairing store's errors;
// AID, Block and SetSetting give "bridge: saving the accessory IDs in
// bridge.json: <cause>" (SetSetting: the save's error unchanged); Publish and
// PublishAccessory give the server's checking errors unchanged.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/bridge/ids.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/server.h"
#include "pellow/identity/file_store.h"
#include "platform/error.h"
#include "platform/log.h"
#include "tandrel/mdns/service.h"

namespace brivanta::bridge {

// The main bridge's name; also the model of every bridge's own accessory.
inline constexpr std::string_view kMainName = "Brivanta Bridge";

class Bridge final : public IDs {
 public:
  // Creates dir (0700) when needed, loads or makes bridge.json (a new code or
  // setup ID is saved at once), opens hap.json there and makes the server:
  // that store, the record's code and setup ID, the given name, category 2
  // (bridge), 90 s settling. Its log and change hooks are left unset.
  [[nodiscard]] static platform::Result<std::shared_ptr<Bridge>> Open(std::filesystem::path dir, std::string name);

  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;
  ~Bridge() override;

  // IDs: numbers handed out once saved, settings saved before returning.
  [[nodiscard]] platform::Result<std::uint64_t> AID(std::string_view key) override;
  [[nodiscard]] platform::Result<std::uint64_t> Block(std::string_view key, std::string_view name) override;
  [[nodiscard]] std::int64_t Setting(std::string_view key, std::int64_t def) override;
  // An unchanged value writes nothing; a failed save keeps the old value.
  [[nodiscard]] platform::Result<void> SetSetting(std::string_view key, std::int64_t v) override;
  // One save for all of them: none written when nothing changes, and a
  // failed save keeps every old value.
  [[nodiscard]] platform::Result<void> SetSettings(std::span<const Value> values) override;

  // The key holding this accessory ID, or empty text.
  [[nodiscard]] std::string Key(std::uint64_t aid);

  // Serves the bridged accessories behind the server's own accessory (AID 1:
  // information with the pairing identity as serial, protocol information).
  [[nodiscard]] platform::Result<void> Publish(std::string_view version, pellow::hap::AccessoryList accessories);
  // Serves one stand-alone accessory, AID 1: the services (beginning with
  // accessory information at IID 1, in blocks of key) and a protocol
  // information service in the block "protocol" of key.
  [[nodiscard]] platform::Result<void> PublishAccessory(std::string_view key,
                                                        std::vector<std::shared_ptr<pellow::hap::Service>> services);

  // The DNS-SD instance name: the server's name cut to at most 58 bytes on a
  // character boundary, a blank, and four hex digits of the identity's hash.
  [[nodiscard]] std::string Instance() const;
  // The "_hap._tcp.local" record of this server on port, with its TXT strings.
  [[nodiscard]] tandrel::mdns::Service Service(std::uint16_t port) const;

  [[nodiscard]] pellow::hap::Server& Server() { return *server_; }
  [[nodiscard]] const std::filesystem::path& Dir() const { return dir_; }
  // Whether the pairing store holds at least one pairing.
  [[nodiscard]] bool Paired() const;

 private:
  struct state {
    std::string Code;
    std::string SetupID;
    std::map<std::string, std::uint64_t, std::less<>> AIDs;
    std::uint64_t NextAID = 0;
    std::map<std::string, std::map<std::string, std::uint64_t, std::less<>>, std::less<>> Blocks;
    std::map<std::string, std::int64_t, std::less<>> Settings;
  };
  friend platform::Result<state> decodeState(std::string_view text);
  friend std::string encodeState(const state& s);

  explicit Bridge(std::filesystem::path dir) : dir_(std::move(dir)) {}
  [[nodiscard]] platform::Result<void> saveLocked();

  const std::filesystem::path dir_;
  std::mutex mu_;
  state s_;  // guarded by mu_

  // The store outlives the server, which holds it by address.
  std::unique_ptr<pellow::identity::FileStore> store_;
  std::unique_ptr<pellow::hap::Server> server_;
};

// dir/"accessories"/name with every character other than an ASCII letter, a
// digit or '-' made '-' (each non-ASCII character one '-').
[[nodiscard]] std::filesystem::path CameraDir(const std::filesystem::path& dir, std::string_view name);

// The firmware revision of a version text: three numbers read as
// "v%d.%d.%d" or "%d.%d.%d" (anything after them ignored), else "0.0.1".
[[nodiscard]] std::string firmware(std::string_view version);

// The server's own accessory of a bridge, AID 1: accessory information
// (IID 1, its characteristics 2 … in order) with the name, "Brivanta", the
// model kMainName, the serial and firmware(version); protocol information
// at IID 16 with its version at 17.
[[nodiscard]] std::shared_ptr<pellow::hap::Accessory> bridgeAccessory(std::string name, std::string serial,
                                                                      std::string_view version);

// Opens the server of a camera paired on its own, in CameraDir(dir, key):
// a code that is not empty replaces the server's code in memory, and the
// category replaces the server's (17 camera, 18 video doorbell).
[[nodiscard]] platform::Result<std::shared_ptr<Bridge>> openCameraKey(const std::filesystem::path& dir,
                                                                     std::string_view key, std::string name,
                                                                     std::string_view code, std::int64_t category);

// Sends the server's pairing lines, after its name and a colon, to logf, and
// with verbose its other diagnostic lines as they are; nothing without logf.
void logHAP(Bridge& b, bool verbose, const platform::LogFunc& logf);

}  // namespace brivanta::bridge
