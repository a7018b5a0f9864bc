#pragma once
// The saved cameras: how a record names its camera (same, its key), what the
// accessory is built from (camera), the edits the add flow and the running
// cameras make to the "reolink" list, and the start of every saved camera
// as its own HomeKit camera server.
//
//   if (auto r = putReolink(dir, rec); !r) return r;      // the add flow's save
//   auto kept = keptReolink(dir, rec);                    // what is saved of it
//
// Each edit is one load, change and save of accounts.json under the accounts
// lock, acting on the first saved record that is the same camera as the one
// given; an edit that finds none writes nothing and succeeds.
//
// Thread-safety: the edits may run from any task at once (the lock orders
// them); startReolink runs once, in the bridge start-up.
// Errors: the accounts file's read and write errors unchanged.
#include <string>
#include <vector>

#include "internal/driver/driver.h"
#include "internal/drivers/reolink/accessory.h"
#include "internal/drivers/reolink/account.h"
#include "platform/error.h"
#include "platform/net/ip.h"

namespace brivanta::drivers::reolink {

// Whether a and b are the same camera: either has a UID and the UIDs are
// equal in any case; without UIDs, both serials are set and equal byte for
// byte. A record with neither matches nothing.
[[nodiscard]] bool same(const ReolinkAccount& a, const ReolinkAccount& b);
// "reolink:" and the UID, or the serial without one.
[[nodiscard]] std::string cameraKey(const ReolinkAccount& r);
// A text field of the record; empty when it holds no text.
[[nodiscard]] std::string textOf(const platform::json::OrderedJson& v);
// The record's saved views; entries that aren't {id, name} are left out.
[[nodiscard]] std::vector<rl::View> viewsOf(const ReolinkAccount& r);
// What the accessory is built from: the record's fields, its address parsed
// (invalid when empty or not an address), Record when it has a hook or mail
// key or is kept awake, no picture life.
[[nodiscard]] Camera camera(const ReolinkAccount& r);

// Saves a camera the add flow set up: replaces the same camera's record,
// keeping its secure_video, main stream size and, when r has none, its
// views; appends r when no camera matches.
[[nodiscard]] platform::Result<void> putReolink(const std::string& dir, const ReolinkAccount& r);
// The saved record of the same camera; empty when none or unreadable.
[[nodiscard]] ReolinkAccount keptReolink(const std::string& dir, const ReolinkAccount& r);
// Stores the camera's new address.
[[nodiscard]] platform::Result<void> reolinkMoved(const std::string& dir, const platform::net::IP& addr,
                                                  const ReolinkAccount& r);
// Stores the camera's saved views when they differ (ids and names in order)
// from those stored; true when they were written.
[[nodiscard]] platform::Result<bool> reolinkViews(const std::string& dir, const std::vector<rl::View>& views,
                                                  const ReolinkAccount& r);
// Stores the size and frame rate of the camera's main stream.
[[nodiscard]] platform::Result<void> reolinkSized(const std::string& dir, int width, int height, int fps,
                                                  const ReolinkAccount& r);

// The ports the alert servers listen on, every interface.
struct alertPorts {
  std::uint16_t mail = 2525;
  std::uint16_t hook = 8751;
};

// Starts every saved camera of env.Accounts as its own HomeKit camera
// server, with its battery watch and keep-awake tasks in env.Tasks, then
// the webhook and mail servers for the cameras that alert; gives the camera
// servers in saved order. A camera that can't start is logged and skipped.
[[nodiscard]] std::vector<driver::camServer> startReolink(driver::driverEnv& env, alertPorts ports = {});

}  // namespace brivanta::drivers::reolink
