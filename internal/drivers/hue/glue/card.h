#pragma once
// The Hue card of the add-a-device page ("Make a Hue light fade"): finds the
// Hue bridge (typed address or a DNS-SD search for _hue._tcp), pairs with it
// by its link button, and adds a fade, with the lamp or zone it runs on, to
// hue.json in the bridge folder. Each step reads hue.json afresh; nothing is
// kept between steps. The fade becomes a switch in Home at the next start.
//
// hue.json is handled here as a plain JSON document (ui::Object): only the
// keys the card changes are touched, numbers keep the text they were written
// in, and a save rewrites the whole file with sorted keys after the file's own
// validation. hueUpdate is the one way to change it: every read-modify-write,
// of this card and of the fade settings pages, runs under one lock.
//
//   hueCard card{.Dir = bridgeDir};
//   auto fields = card.Form();
//   auto r = card.Submit(ctx, posted);   // by the keys posted: addr, bridge, fade
//
// Thread-safety: a hueCard is not changed after it is made; its functions may
// run on several request tasks at once. hueUpdate serialises every change of
// hue.json in the process.
// Errors: the card's own sentences (shown on the step with the typed values
// kept), the bridge client's errors, "hue.json isn't readable; fix it under
// Settings, Light fades", and the file's validation ("hue.json: <cause>").
// The application key is never part of an error or a log line.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/drivers/hue/light/hue.h"
#include "internal/ui/form.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"
#include "tandrel/mdns/browse.h"

namespace brivanta::drivers::hue::glue {

// A Hue bridge found on the network or at a typed address.
struct hueBridgeFound {
  std::string Addr;  // IPv4 in dotted form, or what the user typed
  std::string Name;
  friend bool operator==(const hueBridgeFound&, const hueBridgeFound&) = default;
};

// The saved bridge of a document: "bridge_ip", "bridge_id" and "app_key" of
// its "hue" object, each empty unless it is a text.
struct hueSavedBridge {
  std::string IP, ID, Key;
};

// How the card reaches the network; empty members take the program's own.
struct hueNet {
  // A DNS-SD browse for the given wait; empty: the browser on the interface
  // named by Interface.
  std::function<platform::Result<std::vector<tandrel::mdns::Instance>>(const platform::Context&,
                                                                       std::chrono::nanoseconds wait,
                                                                       const std::vector<tandrel::mdns::Name>&)>
      Browse;
  // The connection for a client of (address, bridge ID); empty or none: the
  // client's own, pinned through the pin file beside hue.json.
  std::function<std::shared_ptr<const drivers::hue::light::BridgeTransport>(const std::string& addr,
                                                                            const std::string& bridgeID)>
      Transport;
  // The limit of each bridge request, and of the form's asking for the fade
  // fields.
  std::chrono::nanoseconds RequestLimit = std::chrono::seconds(10);
  std::chrono::nanoseconds FormWait = std::chrono::seconds(8);
  // The multicast interface the program picked at start, for the default
  // browse; empty: the browser's own choice.
  std::string Interface;
};

// hue.json in dir as a document; a missing file is an empty one.
[[nodiscard]] platform::Result<ui::Object> hueFile(const std::string& dir);
// Writes doc as dir's hue.json (owner-only, replaced in one rename) when it
// passes the file's validation; nothing is written otherwise. Callers that
// read the file first go through hueUpdate.
[[nodiscard]] platform::Result<void> saveHueFile(const std::string& dir, const ui::Object& doc);
// Reads dir's hue.json, lets change edit it and saves it, all under the one
// lock of hue.json; change's error stops it before anything is written.
[[nodiscard]] platform::Result<void> hueUpdate(const std::string& dir,
                                               const std::function<platform::Result<void>(ui::Object&)>& change);
// Runs write under the same lock: for a writer of hue.json that reads the
// file its own way (the settings file editor), so it and hueUpdate never
// interleave.
[[nodiscard]] platform::Result<void> hueLocked(const std::function<platform::Result<void>()>& write);

[[nodiscard]] hueSavedBridge hueSaved(const ui::Object& doc);
// The texts of "name" of the object entries of doc's list under key.
[[nodiscard]] std::vector<std::string> hueNames(const ui::Object& doc, std::string_view key);
// name, or name followed by " 2", " 3", ... : the first that no taken name
// equals without regard to letter case.
[[nodiscard]] std::string hueUnique(const std::string& name, const std::vector<std::string>& taken);
// "1 hour", "3 hours", else whole minutes: "1 minute", "45 minutes".
[[nodiscard]] std::string hueLength(std::chrono::nanoseconds d);
// An IPv4 or IPv6 address, or a host name of letters, digits, hyphens and
// dots whose last label isn't all digits.
[[nodiscard]] bool hueAddressOK(std::string_view addr);

// The card's form, step and status line, bound to the bridge folder Dir.
struct hueCard {
  std::string Dir;
  hueNet Net;

  // The fade fields when a saved pairing's bridge lists them within 8 s;
  // else the address field.
  [[nodiscard]] std::vector<ui::AddField> Form() const;
  // The step for the keys posted: "fade" makes the fade, else "bridge"
  // pairs, else "addr" looks for the bridge.
  [[nodiscard]] platform::Result<ui::Result> Submit(const platform::Context& ctx, const ui::FormValues& posted) const;
  // The fades so far, or that the bridge is paired; empty for neither.
  [[nodiscard]] std::string Status() const;

  // The steps.
  [[nodiscard]] platform::Result<ui::Result> Look(const platform::Context& ctx, const std::string& typed) const;
  [[nodiscard]] platform::Result<ui::Result> Pair(const platform::Context& ctx, const std::string& addr) const;
  [[nodiscard]] platform::Result<ui::Result> MakeFade(const platform::Context& ctx,
                                                      const ui::FormValues& posted) const;

  // The bridges answering a 4-second DNS-SD browse, one per IPv4 address;
  // none and no error when nothing answered.
  [[nodiscard]] platform::Result<std::vector<hueBridgeFound>> Find(const platform::Context& ctx) const;
  // A client of the bridge with a 10-second limit per request.
  [[nodiscard]] drivers::hue::light::Hue Client(const std::string& addr, const std::string& bridgeID,
                                                const std::string& key) const;
  // The five fade fields for the bridge's zones, rooms and lamps.
  [[nodiscard]] platform::Result<std::vector<ui::AddField>> FadeFields(const platform::Context& ctx,
                                                                       const drivers::hue::light::Hue& bridge,
                                                                       const ui::Object& doc) const;
};

}  // namespace brivanta::drivers::hue::glue
