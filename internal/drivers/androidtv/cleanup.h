#pragma once
// The app clean-up of an Android or Google TV over its debugging shell: what
// is read of the TV (atvRead, which can back its app list up), what may be
// changed now (offerATV), making the chosen changes (atvApply) and the
// record of every change with the command that reverses it, so any of them
// can be put back later (androidtv-clean.json in the bridge folder). Apps
// are only disabled for the TV's user, never uninstalled.
//
// Every value the TV answered reaches a command only as a checked package
// or component, or shell-quoted.
//
// Thread-safety: one task per TV connection; saves of the record are
// serialised across the process, so two clean-ups never lose each other's
// entries.
// Errors: "%s: %s" for a failing command (command and output or "exit N"),
// "the TV's answers don't look like an Android TV's", "%q isn't one of the
// choices for this TV now; open the clean-up again", "%s didn't work: %v"
// and the other sentences of a change, the record's read and write errors.
#include <array>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/drivers/androidtv/clean_connect.h"
#include "internal/ui/form.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::drivers::androidtv {

inline constexpr std::string_view kProjectivy = "com.spocky.projengmenu";
inline constexpr std::array<std::string_view, 3> atvAnimations = {"window_animation_scale", "transition_animation_scale",
                                                                  "animator_duration_scale"};
inline constexpr std::string_view kCleanFile = "androidtv-clean.json";
inline constexpr std::string_view kBackupFolder = "androidtv-backup";

// What was read of one TV.
struct atvTV {
  std::string Serial;  // only A-Z, a-z, 0-9, "-" and "_"
  std::string Model, Maker, Release;
  std::set<std::string> All;       // every installed package, disabled ones too
  std::set<std::string> Disabled;  // the disabled ones
  std::string Home;                // the home screen's package; empty: none named
  std::string HomeComponent;       // its activity, package "/" class
  std::string Screensaver;         // screensaver_enabled as read ("null": never set)
  std::array<std::string, 3> Anim;  // the atvAnimations as read
  // Maker and model joined by a space.
  [[nodiscard]] std::string Name() const;
};

// One change made, with the command that reverses it (empty: none).
struct atvChange {
  std::string When;  // RFC 3339, local time with its offset
  std::string What;
  std::string Do;
  std::string Undo;
  bool Undone = false;
};

// The record of one TV.
struct atvCleaned {
  std::string Serial;
  std::string Model;
  std::vector<atvChange> Changes;  // oldest first
};

// What may be chosen now; each option's Value is the word that chooses it.
struct atvOffer {
  std::vector<ui::Option> Off, Back, HomeScreen, More;
  [[nodiscard]] bool has(std::string_view value) const;
};

// command's output trimmed; a non-zero exit status is the error "%s: %s".
// The command runs for at most 30 s.
[[nodiscard]] platform::Result<std::string> atvRun(const platform::Context& ctx, atvShell& sh,
                                                   std::string_view command);

// command's output whatever its exit status; empty when the shell failed.
[[nodiscard]] std::string atvOutput(const platform::Context& ctx, atvShell& sh, std::string_view command);

// s in single quotes, each quote inside written as '\''.
[[nodiscard]] std::string shellQuote(std::string_view s);

// Reads the TV; with backup, its app list goes to a new file of the
// androidtv-backup folder (named by serial and local time).
[[nodiscard]] platform::Result<atvTV> atvRead(const platform::Context& ctx, const std::string& dir, atvShell& sh,
                                              bool backup, platform::Clock* clock = nullptr);

// The record; a missing file is an empty list.
[[nodiscard]] platform::Result<std::vector<atvCleaned>> loadATVCleaned(const std::string& dir);
// Replaces (or adds) the entry of serial in the record, under the one lock
// every save of the process takes.
[[nodiscard]] platform::Result<void> saveATVCleaned(const std::string& dir, const std::string& serial,
                                                    const std::string& model, const std::vector<atvChange>& changes);

// The TV's entry of a record, or an empty one with its serial.
[[nodiscard]] atvCleaned entryOf(const std::vector<atvCleaned>& record, const std::string& serial);

[[nodiscard]] atvOffer offerATV(const atvTV& tv, const std::vector<atvChange>& changes);

// The home activity of pkg, or empty.
[[nodiscard]] std::string atvHomeOf(const platform::Context& ctx, atvShell& sh, std::string_view pkg);

// Whether an animation value asks for faster menus: not a finite decimal
// number, or above 0.5.
[[nodiscard]] bool slowAnimation(std::string_view v);
// The apps offered for turning off, (package, label), in their order.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> atvAppRows();

// What an apply did: its sentences, and the failure that ended it early.
struct atvApplied {
  std::vector<std::string> Done;
  std::optional<platform::Error> Err;
};

// Makes the chosen changes (values of the offer) in their fixed order,
// recording and saving each one as it is made.
[[nodiscard]] atvApplied atvApply(const platform::Context& ctx, const std::string& dir, atvShell& sh,
                                  const std::vector<std::string>& chosen, const atvTV& tv,
                                  platform::Clock* clock = nullptr);

}  // namespace brivanta::drivers::androidtv
