#pragma once
// The last step of adding a camera: arming it to tell the helper of motion,
// first by its wake webhook, else by motion mail, and when neither can be
// had, the choice between keeping it awake and not recording it.
//
//   recordSteps s{.arm = armReolink, .mail = mailReolinkIn(dir),
//                 .save = [dir](const ReolinkAccount& r) { return putReolink(dir, r); }};
//   auto res = recording(ctx, kept, "password set and on your Wi-Fi", s, rec);
//   ... after an offer, the next submit with kept["stage"] == "record":
//   auto res = recordChoice(form, kept, s);
//
// The installation's mail password (8 lower-case letters and digits from
// the secure random source) is made the first time it is asked for and
// kept in kMailPasswordFile in the bridge folder, owner-only, under the
// accounts lock; it is never logged or shown.
//
// Thread-safety: the functions keep no state; several flows may arm cameras
// at once (each edit of the record takes the accounts lock).
// Errors: a save's error unchanged; recordChoice: "please start camera setup
// again", "choose one"; localAddrTo: "reolink: no address saved for the
// camera" and the socket's errors; arming: the camera's errors (arm.h).
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "internal/drivers/reolink/account.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/net/ip.h"

namespace brivanta::drivers::reolink {

// The file of the bridge folder that keeps the mail password:
// {"password": "…"}, owner-only.
inline constexpr std::string_view kMailPasswordFile = "reolink-mail.json";

// The mail step's answer: the mail key and whether the camera's test mail
// went out.
struct mailArmed {
  std::string key;
  bool tested = false;
};

// The steps of the add flow that the recording step uses; arm or mail may
// be empty (that way is not tried).
struct recordSteps {
  std::function<platform::Result<std::string>(const platform::Context&, const ReolinkAccount&)> arm;  // hook key
  std::function<platform::Result<mailArmed>(const platform::Context&, const ReolinkAccount&)> mail;
  std::function<platform::Result<void>(const ReolinkAccount&)> save;
};

// Arms rec (already saved once) for motion alerts and saves what it got;
// gives the flow's end, or the offer (kept gets "stage" = "record", "saved"
// = the record's JSON and "where").
[[nodiscard]] platform::Result<ui::Result> recording(const platform::Context& ctx,
                                                     std::map<std::string, std::string>& kept, std::string_view where,
                                                     const recordSteps& steps, ReolinkAccount rec);
// Takes the answer to the offer: form "record" = "awake" or "off".
[[nodiscard]] platform::Result<ui::Result> recordChoice(const ui::FormValues& form,
                                                        std::map<std::string, std::string>& kept,
                                                        const recordSteps& steps);

// Points the camera's wake webhook at the helper; gives the hook key.
[[nodiscard]] platform::Result<std::string> armReolink(const platform::Context& ctx, const ReolinkAccount& rec);
// Has the camera mail its motion to the helper's mail server; the mail
// password is the installation's of bridge folder dir.
[[nodiscard]] platform::Result<mailArmed> mailReolink(const platform::Context& ctx, const std::string& dir,
                                                      const ReolinkAccount& rec);
// mailReolink over dir, as a flow step.
[[nodiscard]] std::function<platform::Result<mailArmed>(const platform::Context&, const ReolinkAccount&)> mailReolinkIn(
    std::string dir);

// "cam-" and 16 lower-case hex digits from the secure random source.
[[nodiscard]] std::string newMailKey();
// The helper's own IPv4 address towards the camera at cam (port 9000 of a
// connected UDP socket; nothing is sent).
[[nodiscard]] platform::Result<platform::net::IP> localAddrTo(const platform::net::IP& cam);
// The installation's mail password, made and saved the first time.
[[nodiscard]] platform::Result<std::string> mailPassword(const std::string& dir);

}  // namespace brivanta::drivers::reolink
