#pragma once
// The add-a-device flows: the small operations on an Integration card, the
// table of flows waiting between two steps (adds), the pieces of the step
// engine that need no server (newFlow, keepTyped, doneText), and the test
// that a peer is on the home network, which guards every add. The engine's
// steps that call into the running server (shown, advance, foundFlow) are
// members of the add pages (pages_add.h).
//
//   pendingAdd f = newFlow(in, "", &query, "");
//   std::string token = table.put(std::move(f), now);
//   auto again = table.take(token, "", later);  // once; none the second time
//
// A flow lives 45 minutes from its last put; an owner keeps at most 4 flows
// and the table at most 16, the ones closest to expiry giving way. Flows are
// never written to disk.
//
// Thread-safety: adds may be used from any task; its expiry timers fire on
// the timer task. The functions are pure.
// Lifetime: a table's timers may outlive it; they then do nothing.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/ui/form.h"
#include "internal/ui/integration.h"
#include "platform/error.h"
#include "platform/timer.h"

namespace platform::net {
struct IfAddr;
}

namespace brivanta::ui {

// --- Operations of a card.

// The card's button: Card, else "Set up …" for a setup card, "Update …" when
// something is set up already, else "Add …".
[[nodiscard]] std::string Button(const Integration& in);
// The heading of the card's page: "Add " and its name, unless the name
// begins with "Add " or "Change " already.
[[nodiscard]] std::string addTitle(const Integration& in);
// The first step's button: Action, else "Start" for a setup card, "Sign in
// and look for devices" for a maker's sign-in, else "Continue".
[[nodiscard]] std::string StartButton(const Integration& in);
// What is set up already, or empty.
[[nodiscard]] std::string Done(const Integration& in);
// Whether every word of q occurs in the card's name, id, about or card text,
// ignoring case; a blank q matches every card.
[[nodiscard]] bool matches(const Integration& in, std::string_view q);
// "password", "code" and "paste": a secret, never shown back.
[[nodiscard]] bool secretType(std::string_view type);

// --- The flows waiting between two steps.

// A step's link button: address and label, both empty when none.
using addLink = std::pair<std::string, std::string>;

struct pendingAdd {
  std::string id;     // the integration's ID
  std::string owner;  // "" for the web pages, "app:<id>" for a companion app
  std::string from;   // the discovered device the flow began from
  std::optional<FormValues> prefill;
  int step = 0;  // steps completed
  std::map<std::string, std::string> vals;  // the integration's scratch map
  std::string prompt;
  std::vector<AddField> fields;
  std::string qr;
  addLink link;
  std::chrono::system_clock::time_point expires;
};

class adds {
 public:
  using Time = std::chrono::system_clock::time_point;
  static constexpr auto kLife = std::chrono::minutes(45);
  static constexpr std::size_t kPerOwner = 4;
  static constexpr std::size_t kAll = 16;

  adds();
  ~adds();
  adds(const adds&) = delete;
  adds& operator=(const adds&) = delete;

  // Stores f until now + 45 minutes and gives its new token (32 lower-case
  // hex digits); first drops the expired flows and makes room under the
  // limits.
  [[nodiscard]] std::string put(pendingAdd f, Time now);
  // Hands the token's flow out once: none for an unknown token or another
  // owner (the table unchanged) or an expired flow (dropped).
  [[nodiscard]] std::optional<pendingAdd> take(std::string_view token, std::string_view owner, Time now);
  // Drops every flow of owner (sign-out, an app's unpairing).
  void clear(std::string_view owner);
  // Drops the token's flow when it is owner's (an app's cancel).
  void forget(std::string_view token, std::string_view owner);
  [[nodiscard]] std::size_t size() const;

 private:
  struct entry {
    pendingAdd flow;
    std::uint64_t serial = 0;  // tells an old timer from the flow's current one
    platform::Timer timer;
  };
  struct table {
    std::mutex mu;
    // Guarded by mu.
    std::map<std::string, entry, std::less<>> m;
    std::uint64_t serial = 0;
    // Requires mu held.
    void drop(std::map<std::string, entry, std::less<>>::iterator it);
  };
  // Shared with the timers, which hold it weakly.
  std::shared_ptr<table> t_;
};

// --- The step engine's pure pieces.

// What a step gives back to the pages and the companion app.
struct apiToHome {
  std::string ID;
  std::string Kind;
  std::string Name;
};

struct stepView {
  const Integration* Int = nullptr;
  std::string Token;  // empty at the end
  int Step = 0;
  std::string From;
  std::string Prompt;
  std::string QR;
  addLink Link;
  std::vector<AddField> Fields;
  std::string Err;
  std::optional<ui::Result> Result;  // only at the end
  bool BridgeOn = false;
  bool BridgeFailed = false;
  std::string Code;
  bool Restarting = false;
  std::string Boot;
  std::vector<apiToHome> ToHome;
};

// Overwrites a flow's kept texts before letting them go: they may hold a
// password typed earlier in the flow.
void wipeVals(std::map<std::string, std::string>& vals);

// A new flow of in: the first step's fields (Form, else Fields) that values
// fills (trimmed, not empty, not a secret) become its prefill; the rest are
// asked. values may be null.
[[nodiscard]] pendingAdd newFlow(const Integration& in, std::string owner, const FormValues* values,
                                 std::string from);
// A copy of fields with what the user typed filled in; secrets stay as they
// are. With all, a "checks" field missing from values is unticked.
[[nodiscard]] std::vector<AddField> keepTyped(const std::vector<AddField>& fields, const FormValues& values,
                                              bool all);
// The closing headline and note.
struct closing {
  std::string Headline;
  std::string Note;
};
[[nodiscard]] closing doneText(const Integration& in, const ui::Result& r, bool bridgeOn, bool bridgeFailed,
                               bool restarting);
// text with every non-empty value of values' secret fields (by type, among
// fields) replaced, so a maker's message that echoes what was typed shows
// no secret.
[[nodiscard]] std::string hideSecrets(std::string text, const std::vector<AddField>& fields,
                                      const FormValues& values);

// --- The home network.

// The machine's interface addresses at this moment; none when they can't be
// read.
using ifaceLister = std::function<std::optional<std::vector<platform::net::IfAddr>>()>;
// Whether the peer (an address with or without a port) is on the home
// network: loopback, private, link-local or 100.64.0.0/10, or inside the
// network of one of the machine's addresses. ifaces empty: the system's.
[[nodiscard]] bool atHome(std::string_view remote, const ifaceLister& ifaces = {});

}  // namespace brivanta::ui
