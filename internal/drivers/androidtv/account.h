#pragma once
// What both ways of adding an Android TV share: the saved entry of a paired
// TV (the "androidtv" list of accounts.json), the check of a typed address,
// the names a TV is shown by, the search for TVs not saved yet, and the
// pairing session that shows the code on the TV, takes the code the user
// read and saves the TV.
//
//   auto p = startATVPairing(ctx, host, instance, name, {});   // the TV shows its code
//   ...                                                         // the user reads it
//   auto saved = p->finish(ctx, bridgeDir, code);
//
// Thread-safety: every function may run on any task; a pairing's finish is
// called once, its cancel from any task and more than once.
// Lifetime: a pairing ends at its finish, its 3 minutes or its cancel; its
// task never waits on a caller that has gone.
// Errors: the sentences below; accounts.json's; the pairing protocol's
// inside "couldn't reach the TV at …" and "the TV didn't take the code …".
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/drivers/androidtv/discover.h"
#include "internal/drivers/androidtv/identity.h"
#include "internal/drivers/androidtv/pairing.h"
#include "internal/drivers/androidtv/tv.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace brivanta::drivers::androidtv {

inline constexpr const char* kName = "androidtv";
// The example of a TV's name on a home network that messages and help show.
inline constexpr const char* kExampleHost = "livingroom-tv.local";

inline constexpr std::chrono::seconds kPairingTime{180};
inline constexpr std::chrono::seconds kBrowseTime{5};

// One paired TV.
struct atvAccount {
  std::string ID;        // "id": the first six bytes of the TV certificate's pin, in hex
  std::string Name;      // "name", left out when empty
  std::string Host;      // "host": an IP address or a host name
  std::string Instance;  // "instance", left out when empty: its own name on the network
  std::string Cert;      // "cert": the helper's client certificate, PEM
  std::string Key;       // "key": its private key, PEM
  std::string Pin;       // "pin": the TV certificate's SHA-256, hex
  std::vector<Input> Inputs;  // "inputs", left out when empty: the default ones
  std::string OnInput;   // "on_input", left out when empty
  std::string MAC;       // "mac", left out when empty: written by hand, to wake it

  [[nodiscard]] static platform::Result<atvAccount> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  // The first non-empty of Name, Instance and Host.
  [[nodiscard]] std::string shown() const;
  // "androidtv:" + ID.
  [[nodiscard]] std::string key() const;
  friend bool operator==(const atvAccount&, const atvAccount&) = default;
};

// An input as the saved entry and the device page write it.
[[nodiscard]] platform::Result<Input> inputFromJSON(const platform::json::OrderedJson& j);
[[nodiscard]] platform::json::OrderedJson inputToJSON(const Input& in);

// Refuses the empty text, a blank or "/", and a ":" in what is not an IP
// address; host names are not resolved.
[[nodiscard]] platform::Result<void> checkATVHost(std::string_view host);

// How the glue reaches TVs: the search for them and the dialer of their
// ports. Empty members are the program's own (a DNS-SD browse of 5 seconds
// on the chosen interface; dialTCP); tests put fakes in their place.
using lookFunc = std::function<std::pair<std::vector<Found>, std::optional<platform::Error>>(const platform::Context&)>;
struct atvNet {
  lookFunc Look;
  Dialer Dial;
};
void setATVNet(atvNet n);
// The search as atvNet says.
[[nodiscard]] std::pair<std::vector<Found>, std::optional<platform::Error>> atvBrowse(const platform::Context& ctx);
// The dialer as atvNet says.
[[nodiscard]] Dialer atvBaseDialer();

// The TVs that answer and are not saved yet, in the browse's order.
[[nodiscard]] platform::Result<std::vector<Found>> atvLook(const platform::Context& ctx, const std::string& bridgeDir);
// The instance name of the TV at host; empty when none answers there.
[[nodiscard]] std::string atvInstanceAt(const platform::Context& ctx, const std::string& host);
// A name for Home, never empty.
[[nodiscard]] std::string atvName(const platform::Context& ctx, const std::string& host, const std::string& instance,
                                  const std::string& model);
// The TV's model name from a remote-control connection; empty on failure.
[[nodiscard]] std::string atvModel(const platform::Context& ctx, const Dialer& dial, const std::string& host,
                                   const Identity& id);

struct atvTarget {
  std::string Host;
  std::string Instance;
  std::string Name;
};

// One pairing in progress, between the TV showing its code and the user
// typing it.
class atvPairing {
 public:
  struct shared;
  atvPairing(atvTarget to, Dialer dial, std::shared_ptr<shared> s, platform::CancelFunc cancel);
  ~atvPairing();
  atvPairing(const atvPairing&) = delete;
  atvPairing& operator=(const atvPairing&) = delete;

  // Hands the code to the TV and saves the TV once it took it; the entry as
  // saved after merging with an earlier one of the same ID.
  [[nodiscard]] platform::Result<atvAccount> finish(const platform::Context& ctx, const std::string& bridgeDir,
                                                    std::string_view code);
  // Ends the pairing; safe from any task, any number of times.
  void cancel() const;

  const atvTarget to;
  const Dialer dial;

 private:
  std::shared_ptr<shared> s_;
  const platform::CancelFunc cancel_;
};

// Makes a new identity, reaches the TV and returns once it shows the code.
[[nodiscard]] platform::Result<std::unique_ptr<atvPairing>> startATVPairing(const platform::Context& ctx,
                                                                            std::string host,
                                                                            const std::string& instance,
                                                                            std::string name, const Dialer& dial);

}  // namespace brivanta::drivers::androidtv
