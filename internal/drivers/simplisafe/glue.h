#pragma once
// The program's SimpliSafe glue: signing in by paste and linking the user's
// systems into accounts.json (the simplisafe command and the add card share
// it), the saved entry's cloud client that writes refreshed tokens back, the
// start on the bridge, and the device pages.
//
// Thread-safety: every function runs on its caller's task; changes of
// accounts.json are a load, a change and a save under the accounts lock.
// Errors: the texts each function names; accounts.json's load and save
// errors as they come.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/driver/builtin.h"
#include "internal/driver/driver.h"
#include "internal/drivers/simplisafe/account.h"
#include "internal/drivers/simplisafe/client.h"
#include "internal/drivers/simplisafe/events.h"
#include "internal/drivers/simplisafe/proto.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::drivers::simplisafe {

// A sign-in begun: the page to open and the verifier the paste is checked
// against (never shown).
struct signIn {
  std::string url;
  std::string verifier;
};
[[nodiscard]] platform::Result<signIn> startSimplisafeSignIn(const Endpoints& cloud);

// What linking made: one line per thing found or skipped, the entry, and
// the failure (the lines are kept either way).
struct linked {
  std::vector<std::string> lines;
  SimpliSafeAccount entry;
  std::optional<platform::Error> err;
};
[[nodiscard]] linked linkSimplisafe(const platform::Context& ctx, const std::string& bridgeDir,
                                    const std::string& pasted, const std::string& verifier, const std::string& control,
                                    const Endpoints& cloud);

// The entry of no SimpliSafe user of that number ("no SimpliSafe account <n>
// in accounts.json"), found with platform::As.
struct noAccount {
  std::int64_t UserID = 0;
};
// Changes the first entry of the user under the accounts lock and saves.
[[nodiscard]] platform::Result<void> updateSimplisafe(const std::string& bridgeDir, std::int64_t userID,
                                                      const std::function<void(SimpliSafeAccount&)>& change);

// The entry's cloud client, resumed with its token. With a bridge folder
// and a user number, every new token is written back into the entry; a
// write that fails is logged ("simplisafe: <error>") and tried again on the
// clock after 30 s, doubling to 10 minutes, with the latest token, until it
// is saved or the entry is gone.
[[nodiscard]] std::shared_ptr<Client> accountClient(const SimpliSafeAccount& a, const std::string& bridgeDir,
                                                    const platform::LogFunc& logf, const Endpoints& cloud,
                                                    platform::Clock* clock = nullptr);

// Carries hidden marks and battery saving from saved to fresh (by system
// number and serial or uuid).
[[nodiscard]] std::vector<SavedSystem> keepSimplisafeChoices(const std::vector<SavedSystem>& saved,
                                                             std::vector<SavedSystem> fresh);

// The simplisafe command: "add" and "list".
[[nodiscard]] platform::Result<void> runSimplisafe(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                                   const Endpoints& cloud);

// The add card's steps over the bridge folder.
[[nodiscard]] driver::addStep simplisafeSubmit(const std::string& bridgeDir, const Endpoints& cloud);

// Every saved system on the bridge, with its poll loop under the health
// registry and one event socket per user.
[[nodiscard]] driver::driverRun startSimplisafe(driver::driverEnv& env, const Endpoints& cloud,
                                                const Dialer* dial = nullptr);

// The device pages.
[[nodiscard]] bool simplisafeInHome(const Sensor& s);
[[nodiscard]] std::vector<ui::DeviceRef> simplisafeRefs(const accounts::Accounts& a);
[[nodiscard]] std::pair<ui::DevicePage, bool> simplisafePage(const std::string& key, const accounts::Accounts& a);
[[nodiscard]] ui::DevicePage simplisafeCameraPage(const SavedSystem& sys, const SavedCamera& cam);
[[nodiscard]] platform::Result<void> simplisafeSave(const std::string& bridgeDir, const std::string& key,
                                                    const ui::Object& values);

}  // namespace brivanta::drivers::simplisafe
