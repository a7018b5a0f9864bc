#pragma once
// The saved Ring accounts' edits, and the shared client table: one Client
// per saved account and bridge folder for every part of the running helper
// that talks to that account, through which every refresh token Ring hands
// out reaches accounts.json.
//
//   auto c = ring::sharedRingClient(bridgeDir, "user@example.com", logf);
//   if (!c) ...                       // "ring: account no longer saved"
//   (*c)->RingDevices(ctx);           // a rotated token is saved on the way
//
// Ring's refresh tokens rotate: each grant brings a new one. A shared
// client's new token is written into its account under the accounts lock
// (owner-only file). A save that fails logs "ring: couldn't save the new
// refresh token; sign in again if the helper restarts" at once and is tried
// again on a task, with a doubling wait, until it lands or a later token
// replaces it; a save that lands after that logs "ring: the new refresh
// token is saved after all". Before a refresh a shared client
// takes the account's token from the file when another holder of the same
// sign-in (a command beside the running server) has rotated it meanwhile,
// so the two never refresh from a token the other has spent, and the client
// the account's tasks hold stays the shared one. When the account was
// signed in anew under another hardware ID, the old client's tokens are not
// written: the file keeps the new sign-in, and the next sharedRingClient
// call gives a fresh client.
//
// Lifetime: a table outlives every grant its clients make; the process's
// table is never destroyed.
// Thread-safety: every function may be called from any task. Lock order:
// a client's single-grant lock, then the accounts lock, then the table's
// own mutex; no path holds the accounts lock and waits for a grant.
// Errors: load and save errors unchanged; "no Ring account <email> in
// accounts.json"; "ring: couldn't read saved accounts", "ring: account no
// longer saved".
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/drivers/ring/account.h"
#include "internal/drivers/ring/client.h"
#include "internal/drivers/ring/pages.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/task_group.h"

namespace brivanta::drivers::ring {

// The e-mail address trimmed and in lower case: how the table and its saves
// tell accounts apart.
[[nodiscard]] std::string ringIdentity(std::string_view email);

// Calls change on the first saved account whose e-mail equals email without
// regard to case, and saves; with none, nothing is saved.
[[nodiscard]] platform::Result<void> updateRing(const std::string& bridgeDir, const std::string& email,
                                                const std::function<void(RingAccount&)>& change);
// The saved account of email (any case) gets all five values; with none, a
// new account is added at the end.
[[nodiscard]] platform::Result<void> putRing(const std::string& bridgeDir, const std::string& email,
                                             const std::string& hardwareID, const std::string& refresh,
                                             const std::vector<platform::json::OrderedJson>& items,
                                             const std::optional<PushCredentials>& push);
// putRing after a password sign-in: a saved account keeps its items and
// push credentials.
[[nodiscard]] platform::Result<void> putRingLogin(const std::string& bridgeDir, const std::string& email,
                                                  const std::string& hardwareID, const std::string& refresh,
                                                  const std::vector<platform::json::OrderedJson>& items,
                                                  const std::optional<PushCredentials>& push);

// The clients of one process (a test makes several to stand for several
// processes on one bridge folder).
class ringClientTable {
 public:
  struct Options {
    Endpoints cloud;
    platform::Clock* clock = nullptr;  // null: the system clock
    // Writes accounts.json; null: accounts::Save.
    std::function<platform::Result<void>(const std::string& dir, const accounts::Accounts&)> save = nullptr;
    // The waits before the tries after a failed save: the first, doubling.
    std::chrono::milliseconds retryFirst{1000};
    int retries = 8;
  };

  explicit ringClientTable(Options opts);
  ~ringClientTable();
  ringClientTable(const ringClientTable&) = delete;
  ringClientTable& operator=(const ringClientTable&) = delete;

  // The shared client of the account of email saved in bridgeDir. logf,
  // when given, becomes where the account's failed saves are reported.
  [[nodiscard]] platform::Result<std::shared_ptr<Client>> Get(const std::string& bridgeDir, const std::string& email,
                                                              platform::LogFunc logf = nullptr);

 private:
  struct ringClientKey {
    std::string dir, email;
    auto operator<=>(const ringClientKey&) const = default;
  };
  struct ringClientEntry;

  ringClientTable(Options opts, std::pair<platform::Context, platform::CancelFunc> life);

  void save(const std::shared_ptr<ringClientEntry>& e, const ringClientKey& key, const std::string& refresh);
  // Requires: the accounts lock.
  [[nodiscard]] platform::Result<void> saveLocked(const std::shared_ptr<ringClientEntry>& e, const ringClientKey& key,
                                                  const std::string& refresh);
  [[nodiscard]] std::string fresh(const std::shared_ptr<ringClientEntry>& e, const ringClientKey& key);
  void retry(std::weak_ptr<ringClientEntry> e, ringClientKey key);
  // After saveLocked: says so when a save landed after its failure was told.
  void landed(const std::shared_ptr<ringClientEntry>& e);
  // Whether e is still the table's entry of key.
  [[nodiscard]] bool isCurrent(const ringClientKey& key, const ringClientEntry* e);

  // Fixed after construction.
  const Options opts_;
  platform::Clock& clock_;
  platform::Context ctx_;
  platform::CancelFunc cancel_;

  std::mutex mu_;
  // Guarded by mu_ (taken under the accounts lock).
  std::map<ringClientKey, std::shared_ptr<ringClientEntry>> entries_;

  platform::TaskGroup tasks_;  // last: the save retries
};

// The process's table over the environment's endpoints (EndpointsFromEnvironment).
[[nodiscard]] platform::Result<std::shared_ptr<Client>> sharedRingClient(const std::string& bridgeDir,
                                                                         const std::string& email,
                                                                         platform::LogFunc logf = nullptr);

// The accounts' shared clients as the camera settings pages use them.
[[nodiscard]] ringClients sharedRingClients();

}  // namespace brivanta::drivers::ring
