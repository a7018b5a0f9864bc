#pragma once
// The virtual devices' add-a-device cards and device page, over the
// "virtual" list of accounts.json in the bridge folder: the card that makes
// a switch or outlet, the card that renames one or changes its delay, and
// the device page with the same two choices. Every change goes through
// ChangeEntry or AddEntry (saved.h) and takes effect at the next start.
//
// Thread-safety: the cards' and the page's functions may run on several
// request tasks at once.
// Errors: the cards' sentences ("choose a delay from 0 to 86400 seconds",
// "couldn't read saved devices", "couldn't save the virtual device",
// "couldn't save the change", "that device is no longer here; start again",
// Validate's texts); the page's ("no virtual device <key> in accounts.json",
// "choose a delay from 0 to 86400 seconds", "give it a name of up to 64
// letters", and the accounts file's own errors).
#include <string>
#include <utility>

#include "internal/accounts/accounts.h"
#include "internal/ui/form.h"
#include "internal/ui/integration.h"
#include "platform/error.h"

namespace brivanta::virtualdev {

// The add-a-device card that makes a virtual switch or outlet in the
// "virtual" list of dir's accounts.json (dir: the bridge folder).
[[nodiscard]] ui::Integration virtualIntegration(const std::string& dir);
// The card that renames a saved virtual device or changes its delay; the
// device keeps its ID and kind, so it stays the same accessory in Home.
[[nodiscard]] ui::Integration virtualManageIntegration(const std::string& dir);
// The first posted value of name, or empty.
[[nodiscard]] std::string virtualFirst(const ui::FormValues& v, const std::string& name);

// The device page of the virtual device with that key ("virtual:<ID>"), and
// whether there is one; its save of "name" and "seconds".
[[nodiscard]] std::pair<ui::DevicePage, bool> virtualPage(const std::string& key, const accounts::Accounts& a);
[[nodiscard]] platform::Result<void> virtualSave(const std::string& dir, const std::string& key,
                                                 const ui::Object& values);

}  // namespace brivanta::virtualdev
