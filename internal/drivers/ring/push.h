#pragma once
// Push takes one Ring account's push notifications: it keeps a push
// receiver registered with Firebase Cloud Messaging under Ring's Firebase
// project, tells Ring the receiver's token (again after every new
// credentials and every new Ring session), subscribes the account's chosen
// doorbells, cameras and intercoms to ding and motion pushes, and turns each
// push into a PushEvent for On.
//
//   ring::Push p;
//   p.C = client; p.Creds = saved.fcm; p.Logf = logf;
//   p.Saved = [&](const PushCredentials& c) { ... store c ... };
//   p.On = [&](const PushEvent& e) { account.pushed(e); };
//   p.Run(ctx, {cameraID, intercomID});   // until the receiver's stream ends
//
// The Firebase project's identifiers are Ring's own and built in; the push
// service's hosts are settings (PushSettings): while one is missing Ring
// push is off, Run returns at once and the log says so once.
//
// Thread-safety: set the fields before Run; Run is called once. On and
// Saved are called from Run's task only, one event at a time, never under
// a lock of Push.
// Lifetime: Run returns after the receiver's stream ends, which is after ctx
// ends; the client must outlive it. Every task Run starts has ended when Run
// returns.
// Errors: none; failures are logged as "ring push: ..." lines. Credentials
// and tokens are never logged.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/drivers/ring/client.h"
#include "platform/chan.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/http/client.h"
#include "platform/log.h"

namespace platform::push {
struct Config;
struct Credentials;
}  // namespace platform::push

namespace brivanta::drivers::ring {

// A ding, motion or intercom call as Ring pushed it.
struct PushEvent {
  std::int64_t Camera = 0;  // the Ring device ID
  std::string Kind{};         // "ding" or "motion"
  std::string DingID{};       // number or text, without quotes
  std::string Subtype{};
  std::string Snapshot{};  // the picture's UUID; may be empty

  bool operator==(const PushEvent&) const = default;
};

// Ring's Firebase project for Android and the push service's hosts. The
// project's three identifiers are the same for every account and default to
// Ring's; the hosts default to the push service's public ones. A variable set
// to something not empty overrides its field (the tests point the hosts at a
// fake).
struct PushSettings {
  std::string APIKey = "Xq7Lm2Vt9Rb4Nc8Pw1Hs6Jd3Kf5Gz0Ty-Ue_Woa";  // BRIVANTA_RING_PUSH_API_KEY
  std::string ProjectID = "ring-17770";                              // BRIVANTA_RING_PUSH_PROJECT
  std::string AppID = "6:651757662084:wvmnrgq:b34gy5yed9y75e82";     // BRIVANTA_RING_PUSH_APP_ID
  std::string CheckinURL = "https://android.clients.google.com";                // BRIVANTA_RING_PUSH_CHECKIN_URL
  std::string InstallationsURL = "https://firebaseinstallations.googleapis.com";  // BRIVANTA_RING_PUSH_INSTALLATIONS_URL
  std::string RegistrationsURL = "https://fcmregistrations.googleapis.com";      // BRIVANTA_RING_PUSH_REGISTRATIONS_URL
  std::string SendURL = "https://fcm.googleapis.com";                            // BRIVANTA_RING_PUSH_SEND_URL
  std::string MCS = "mtalk.google.com:5228";  // BRIVANTA_RING_PUSH_MCS: "host:port"
  std::string DefaultVAPID{};      // BRIVANTA_RING_PUSH_VAPID; optional
  // PEM roots trusted for the push service in place of the system's;
  // BRIVANTA_RING_PUSH_ROOTS names the file. Empty: the system's.
  std::string RootsPEM{};

  // The names of the environment variables still unset.
  [[nodiscard]] std::vector<std::string> Missing() const;
};

[[nodiscard]] PushSettings PushSettingsFromEnvironment();

class Push {
 public:
  Push();
  ~Push();
  Push(const Push&) = delete;
  Push& operator=(const Push&) = delete;

  // Set before Run.
  std::shared_ptr<Client> C;
  std::optional<PushCredentials> Creds;  // absent before the first registration
  std::function<void(const PushCredentials&)> Saved;
  std::function<void(const PushEvent&)> On;
  platform::LogFunc Logf;
  // What the receiver's HTTP requests go through; null: a client with a 30 s
  // time limit trusting Settings' roots.
  std::shared_ptr<const platform::http::Client> HTTP;
  // Pushes this soon after a (re)connection are dropped; 0 means 2 s.
  std::chrono::milliseconds Quiet{0};
  std::optional<PushSettings> Settings;  // unset: PushSettingsFromEnvironment()
  platform::Clock* Clock = nullptr;      // null: the system clock

  // Runs everything until the receiver's event stream ends (after ctx ends).
  // ids are the Ring device IDs of the account's saved cameras and intercoms.
  void Run(const platform::Context& ctx, std::vector<std::int64_t> ids);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What Push hands on of the pushes it receives: nothing within the quiet
// period after a connection, and no repeat of a kind and ding ID seen in the
// last 130 s (an empty ding ID is never a repeat).
// Thread-safety: every method may be called from any task.
class pushFilter {
 public:
  explicit pushFilter(platform::Clock::Duration quiet) : quiet_(quiet) {}
  void Connected(platform::Clock::Time now);
  // The event of data, when it is one to hand on.
  [[nodiscard]] std::optional<PushEvent> Take(std::span<const std::uint8_t> data, platform::Clock::Time now);

 private:
  const platform::Clock::Duration quiet_;
  std::mutex mu_;
  // Guarded by mu_.
  std::optional<platform::Clock::Time> connected_;
  std::map<std::string, platform::Clock::Time> seen_;
};

// Reads one push's data as an event; nothing when it is not one.
[[nodiscard]] std::optional<PushEvent> ParsePush(std::span<const std::uint8_t> data);
[[nodiscard]] std::optional<PushEvent> ParsePush(std::string_view data);

// The FCM registration body without "web" → "applicationPubKey" when that
// is the receiver's own default key (defaultKey, when not empty); otherwise
// (and on any parse failure) the body unchanged.
[[nodiscard]] std::string dropDefaultVAPID(std::string_view body, std::string_view defaultKey);

// The HTTP client handed to the receiver: the FCM registration's body goes
// through dropDefaultVAPID, and an older registration answered "Error=..."
// is asked again (tries times more, 1 s apart on sleep) before its error
// "Google push registration: <reason>" is given.
struct pushHTTP {
  std::shared_ptr<const platform::http::Client> c;  // required
  std::string defaultVAPID;                         // the receiver's default key
  int tries = 0;                                    // 0 means 5
  // Waits the duration or until the context ends; unset: the system's sleep.
  std::function<platform::Result<void>(const platform::Context&, std::chrono::milliseconds)> sleep;

  [[nodiscard]] platform::Result<platform::http::Response> Do(const platform::Context& ctx,
                                                              const platform::http::Request& req) const;
};

}  // namespace brivanta::drivers::ring
