#pragma once
// A fake Android TV debugging daemon for tests: it speaks the ADB wire
// protocol over TCP on loopback, signs its clients in as a TV does (a token
// to sign, and a new key "allowed by the user" or not), checks each
// signature against the keys it allows (so a wrong public-key record fails
// here), and runs each shell stream's command on a FakeTV: a small model of
// getprop, pm, settings, cmd package, cmd notification and am whose state
// the commands change. Both the helper's wrapped commands ("{ cmd\n} 2>&1;
// echo :brivanta-exit=$?") and a plain "adb shell cmd" are served.
//
//   FakeADBD d(FakeTV::Projector());
//   auto shell = d.Dial()(ctx, dir, "192.168.1.20", {});   // whatever the host
//   d.Commands();                                          // every command run, in order
//
// Thread-safety: every method may be called from any task.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "internal/drivers/androidtv/clean_connect.h"
#include "platform/net/tcp.h"
#include "platform/task_group.h"

namespace brivanta::drivers::androidtv::testing {

// What a TV holds that the clean-up reads and changes.
struct FakeTV {
  std::map<std::string, std::string> Props;                // getprop
  std::map<std::string, std::string> Secure, Global;       // settings; absent reads "null"
  std::map<std::string, std::string> Packages;             // name → package file
  std::set<std::string> Disabled;
  std::map<std::string, std::string> HomeOf;               // package → its home activity
  std::string Home;                                        // the current home activity
  std::map<std::string, std::vector<std::string>> Services;  // query-services action → components
  std::set<std::string> Listeners;                         // allowed notification listeners
  // Commands whose first word(s) start with one of these fail (exit 1).
  std::vector<std::string> Failing;

  // A Google TV projector with the stock launcher as home, a few of the
  // apps offered and Projectivy installed but not the home screen.
  static FakeTV Projector();
  // Runs one command (one " && " chain); output and exit status.
  std::pair<std::string, int> Run(const std::string& command);
};

struct FakeADBDOptions {
  // Public-key texts the TV allows already; a key not among them is sent
  // and allowed when AllowNew, else the sign-in waits for ever.
  std::vector<std::string> Allowed = {};
  bool AllowNew = true;
  // Ask for TLS in place of a token.
  bool TLS = false;
  // Where it listens.
  std::string Listen = "127.0.0.1:0";
  // Told each command run (under the fake's lock: it must not call back).
  std::function<void(const std::string&)> OnCommand = {};
};

class FakeADBD {
 public:
  using Options = FakeADBDOptions;
  explicit FakeADBD(FakeTV tv, Options o = {});
  ~FakeADBD();

  [[nodiscard]] std::uint16_t Port() const;
  // A dialer that connects every clean-up path here, whatever the host.
  [[nodiscard]] atvADBDialer Dial();
  // The commands the helper ran (unwrapped), in order.
  [[nodiscard]] std::vector<std::string> Commands() const;
  // The keys a client asked it to allow.
  [[nodiscard]] std::vector<std::string> Offered() const;
  [[nodiscard]] FakeTV TV() const;
  void Change(const std::function<void(FakeTV&)>& f);

 private:
  void serve(platform::net::Conn& c);
  std::string shell(const std::string& service);
  bool verifies(const std::vector<std::uint8_t>& token, const std::vector<std::uint8_t>& sig) const;

  // Fixed after construction.
  std::unique_ptr<platform::net::Listener> listener_;
  // Guarded by mu_ (opts_.Allowed grows as keys are allowed).
  mutable std::mutex mu_;
  FakeTV tv_;
  Options opts_;
  std::vector<std::string> commands_;
  std::vector<std::string> offered_;
  platform::TaskGroup tasks_;  // last: its tasks end before the rest goes
};

}  // namespace brivanta::drivers::androidtv::testing
