#pragma once
// The "Reolink camera" add card and the steps behind it: a camera fresh from
// the box (or reset) goes to a working camera in Home without the maker's
// app. The flow checks the Wi-Fi and the new camera password, gets the Wi-Fi
// to the camera (a code it reads, a cable, or an optional Bluetooth sender),
// finds the camera on the home network (over TCP by address for a cabled
// camera, over UDP by its UID for a battery camera), sets its password and
// Wi-Fi, saves it in accounts.json and hands over to the recording step.
//
//   auto card = reolinkIntegration(bridgeDir);   // the program's own
//   reolinkFlow f{.probe = ..., .save = ...};     // tests: fakes
//   auto next = f.submit(ctx, 0, form, kept);
//
// The flow reaches cameras and accounts.json only through the operations of
// reolinkFlow. Its state between steps is the page's kept values: "stage"
// says which question the next submission answers.
//
// Thread-safety: a reolinkFlow is a plain record; its operations must be
// safe from any task (the page calls the card from its request tasks). A
// step probes the answering addresses of a search at once, each probe on a
// task of its own writing only its own slot, and waits for all of them.
// Errors: the sentences a step refuses with are for the user and are shown
// on the page as they are; the operations' errors pass unchanged or wrapped
// with ". Press Continue to try again". No text holds the camera or Wi-Fi
// password: the Wi-Fi password reaches the page only inside the code's text.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/drivers/reolink/account.h"
#include "internal/drivers/reolink/recording.h"
#include "internal/reolink/ble.h"
#include "internal/reolink/setup.h"
#include "internal/ui/integration.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/net/ip.h"

namespace brivanta::drivers::reolink {

namespace rl = ::brivanta::reolink;

// The operations the add flow uses, one field each. kept, count and
// bluetooth may be empty; the others are always set (arm and mail may be
// empty for the recording step, which then skips them).
struct reolinkFlow {
  // Whether and how the camera at an address signs in with the password.
  std::function<platform::Result<rl::Found>(const platform::Context&, const platform::net::IP&, std::string_view)>
      probe;
  // Sets up the camera at an address: (address, camera password, Wi-Fi name, Wi-Fi password).
  std::function<platform::Result<rl::Camera>(const platform::Context&, const platform::net::IP&, std::string_view,
                                             std::string_view, std::string_view)>
      run;
  // The home network's addresses that answer on the cameras' port, ascending.
  std::function<platform::Result<std::vector<platform::net::IP>>(const platform::Context&)> look;
  // Finds a battery camera by (UID, camera password).
  std::function<platform::Result<rl::Found>(const platform::Context&, std::string_view, std::string_view)> findUDP;
  // Gives the battery camera at an address its password: (address, UID, camera password).
  std::function<platform::Result<rl::Camera>(const platform::Context&, const platform::net::IP&, std::string_view,
                                             std::string_view)>
      runUDP;
  // Saves the entry in accounts.json (replacing the same camera's).
  std::function<platform::Result<void>(const ReolinkAccount&)> save;
  // The number of saved cameras.
  std::function<int()> count;
  // The saved entry of the same camera, or the empty record.
  std::function<ReolinkAccount(const ReolinkAccount&)> kept;
  // Points the camera's wake call at the helper; gives the hook key.
  std::function<platform::Result<std::string>(const platform::Context&, const ReolinkAccount&)> arm;
  // Points the camera's motion mail at the helper: the mail key, and
  // whether the camera confirmed its test mail.
  std::function<platform::Result<mailArmed>(const platform::Context&, const ReolinkAccount&)> mail;
  // Hands the camera the Wi-Fi over Bluetooth; empty here: this system has
  // no Bluetooth sender.
  rl::BLESender bluetooth;
  // The time the searches' limits run on; null: platform::SystemClock().
  platform::Clock* clock = nullptr;

  // The add card over these operations.
  [[nodiscard]] ui::Integration integration() const;
  // One step: step 0 is the card's form, later steps go by the kept "stage".
  [[nodiscard]] platform::Result<ui::Result> submit(const platform::Context& ctx, int step, const ui::FormValues& form,
                                                    std::map<std::string, std::string>& kept) const;
};

// The program's card: the flow over the camera library's default set-up, the
// home network's search and the accounts file of bridgeDir.
[[nodiscard]] ui::Integration reolinkIntegration(const std::string& bridgeDir);

// The two-letter Wi-Fi country a camera is given: BRIVANTA_COUNTRY, trimmed
// and upper-cased, when that is 2 characters; else "US".
[[nodiscard]] std::string wifiCountry();

// Fixed errors of a Bluetooth sender, compared by identity.
extern const platform::Error ErrNoBluetooth;   // "bluez: no Bluetooth on this computer"
extern const platform::Error ErrBluetoothOff;  // "bluez: Bluetooth is switched off on this computer"

}  // namespace brivanta::drivers::reolink
