#pragma once
// The program's update glue: the `update` subcommand, and the updater behind
// the web page's update card (the daily check's last result, "check now", and
// on a standard Linux install the request file that the system's update unit
// acts on). The program itself never downloads or installs anything; the card
// tells the user how, or the installation procedure outside the program
// reacts to the request file.
//
// Thread-safety: an updater may be used from any task (the checker guards its
// own state; the rest is fixed after construction).
// Errors: runUpdate gives "unexpected arguments: %v", "update installs on
// Linux only; get the new version from %s", or the version check's error;
// start gives the file system's error.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/brivanta-server/options.h"
#include "internal/ui/update_info.h"
#include "internal/update/checker.h"
#include "platform/context.h"
#include "platform/log.h"

namespace brivanta {

// The update-request file's name in the state directory.
inline constexpr std::string_view kUpdateRequest = "update-request";

struct updater {
  std::unique_ptr<update::Checker> check;
  std::string request;  // the update-request file, or empty: the page can't ask
  ui::UpdateInfo how;   // the card's fixed part

  // The card from the checker's last result.
  [[nodiscard]] ui::UpdateInfo state() const;
  // The card after a check made now.
  [[nodiscard]] ui::UpdateInfo now(const platform::Context& ctx) const;
  // Asks for an installation: writes the current time to the request file.
  [[nodiscard]] platform::Result<void> start() const;
};

// Whether the daily check is wanted now: the check-updates setting of
// config.json unless -check-updates was given; the option when the file
// can't be read.
[[nodiscard]] bool checksWanted(const options& o);

// None with -group (the app updates its helper).
[[nodiscard]] std::unique_ptr<updater> newUpdater(const options& o, platform::LogFunc logf);

struct updateWays {
  std::string request;
  ui::UpdateInfo how;
};
// How an update is done on the operating system os ("linux", "darwin",
// "windows", ...) for a program at exe with its state in dir.
[[nodiscard]] updateWays updateHow(std::string_view os, const std::string& dir, const std::string& exe,
                                   bool pathUnit);

[[nodiscard]] platform::Result<void> runUpdate(const std::vector<std::string>& args, std::FILE* out);
// runUpdate reading the version file through client.
[[nodiscard]] platform::Result<void> runUpdateWith(const std::vector<std::string>& args, std::FILE* out,
                                                   const update::Client& client);

}  // namespace brivanta
