#pragma once
// The updater behind the web page's update card (the daily check's last
// result, "check now", and on a standard Linux install the request file that
// the system's update unit acts on), and the `update` subcommand's work. The
// program itself never downloads or installs anything; the card tells the
// user how, or the installation procedure outside the program reacts to the
// request file.
//
// Thread-safety: an Updater may be used from any task (the checker guards its
// own state; the rest is fixed after construction).
// Errors: Run gives "unexpected arguments: %v", without -check "the helper
// installs no update by itself; update -check says whether a newer version is
// out, and this installs it: curl -fsSL …/install.sh | sh", or the version
// check's error; start gives the file system's error.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ui/update_info.h"
#include "internal/update/checker.h"
#include "internal/update/client.h"
#include "platform/context.h"
#include "platform/log.h"

namespace brivanta::update {

// The update-request file's name in the state directory.
inline constexpr std::string_view kUpdateRequest = "update-request";

struct Updater {
  std::unique_ptr<Checker> check;
  std::string request;  // the update-request file, or empty: the page can't ask
  ui::UpdateInfo how;   // the card's fixed part

  // The card from the checker's last result.
  [[nodiscard]] ui::UpdateInfo state() const;
  // The card after a check made now.
  [[nodiscard]] ui::UpdateInfo now(const platform::Context& ctx) const;
  // Asks for an installation: writes the current time to the request file.
  [[nodiscard]] platform::Result<void> start() const;
};

// The updater of this program, version current, with its state in dir,
// checking through client; on tells before each check whether checks are
// wanted.
[[nodiscard]] std::unique_ptr<Updater> NewUpdater(std::string current, const std::string& dir, Client client,
                                                  std::function<bool()> on, platform::LogFunc logf);

struct Ways {
  std::string request;
  ui::UpdateInfo how;
};
// How an update is done on the operating system os ("linux", "darwin",
// "windows", ...) for a program at exe with its state in dir.
[[nodiscard]] Ways How(std::string_view os, const std::string& dir, const std::string& exe, bool pathUnit);

// The `update` subcommand of the program at version current, reading the
// version file through client.
[[nodiscard]] platform::Result<void> Run(const std::vector<std::string>& args, std::FILE* out,
                                         const std::string& current, const Client& client);

}  // namespace brivanta::update
