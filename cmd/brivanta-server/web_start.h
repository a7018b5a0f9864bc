#pragma once
// Starting the web page from the serve loop: the account store, the web
// server's configuration from the options and the running parts, one port
// that answers plain HTTP and TLS, and the stop function.
//
// Thread-safety: startUI runs on the serve loop's task; the stop function it
// gives is run once, by the same task.
// Errors: startUI gives the account store's error, the web server's (a
// template that does not parse), or "-ui: <cause>" when the port can't be
// listened on.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/brivanta-server/options.h"
#include "internal/helper/push.h"
#include "internal/setupcode/setup.h"
#include "internal/ui/logs.h"
#include "internal/ui/status.h"
#include "internal/webtls/cert.h"
#include "platform/chan.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::discover {
class Discoverer;
}
namespace brivanta::helper {
class Helper;
}
namespace brivanta::ui {
struct Config;
class Store;
struct PairCodes;
}  // namespace brivanta::ui

namespace brivanta::update {
struct Updater;
}  // namespace brivanta::update

namespace brivanta {

struct bridgeRun;

// What the serve loop hands to startUI. The running parts it points at must
// outlive the stop function startUI gives.
struct uiRun {
  const options* o = nullptr;
  std::shared_ptr<ui::Logs> logs;
  std::chrono::system_clock::time_point started;
  // The serve loop's status: interface, addresses, homes, the bridge.
  std::function<ui::Status()> status;
  // The same with each accessory's name alone, for the dashboard.
  std::function<ui::Status()> summary;
  // The helper accessories, or none.
  helper::Helper* helper = nullptr;
  // The Matter node's setup: passcode, discriminator, unique ID.
  setupcode::Setup su;
  // The running HomeKit bridge, or none.
  const bridgeRun* bridge = nullptr;
  // The network discovery, or none.
  discover::Discoverer* disc = nullptr;
  // The self-restart hook; the serve loop passes none.
  std::function<platform::Result<void>()> restart;
  // The update support, or none.
  std::shared_ptr<const update::Updater> update;
  // The web certificate, or none: plain HTTP only.
  const webtls::Cert* cert = nullptr;
  // Opens the Matter pairing window for 15 minutes.
  std::function<platform::Result<void>()> openPairing;
  // The companion app's pairing code, which the helper's pair-code hook
  // offers; made by the serve loop when the web page is on.
  std::shared_ptr<ui::PairCodes> pairCodes;
  // The push client, or none ("-push off"); copies share its state.
  std::optional<helper::Push> push;
};

using stopFunc = std::function<void()>;

// The web server's configuration from the options and the running parts;
// a feature whose part is not running (no bridge, no discoverer, no
// updater) is left empty, and the pages leave it out.
[[nodiscard]] ui::Config webConfig(const uiRun& run, std::shared_ptr<ui::Store> store, const platform::LogFunc& logf);

[[nodiscard]] platform::Result<stopFunc> startUI(const platform::LogFunc& logf,
                                                 platform::Chan<platform::Result<void>>& errs, const uiRun& run);

// The ring of recent log lines the web page shows; the program's logger
// writes every line to it.
[[nodiscard]] std::shared_ptr<ui::Logs> webLogs();

// The page of a built-in accessory without a page of its own, or empty.
[[nodiscard]] std::string settingsPage(std::string_view maker, std::string_view model);

}  // namespace brivanta
