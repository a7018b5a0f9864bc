#pragma once
// One Meross plug or power strip on the home network: signed JSON messages
// POSTed to http://<address>/config. Every message carries a fresh message
// ID, the time in seconds and the MD5 of both with the account key, which
// the plug checks; an answer's method "ERROR" is the plug's refusal.
//
//   meross::Client c{.Addr = "192.168.1.60", .Key = key};
//   auto st = c.State(ctx);                    // who it is, what is on
//   auto ok = c.Set(ctx, 1, true, st->Legacy);  // channel 1 on
//
// Thread-safety: a Client only reads its fields after it is made; calls may
// run on several tasks at once.
// Lifetime: HTTP, when set, must outlive the calls.
// Errors: ErrKeyRefused by identity; "meross: <namespace>: HTTP <status>",
// "meross: <namespace>: <cause>" for an answer that does not decode,
// "meross: <namespace>: error <code>", "meross: no device ID in the plug's
// answer", "meross: the plug reports no switch", "meross: togglex: <cause>";
// transport and random-source errors unchanged.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/random.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::meross {

extern const platform::Error ErrKeyRefused;  // "meross: the plug refused the account key"

// At most this much of a plug's answer is read.
inline constexpr std::size_t kLocalBodyLimit = 1u << 20;

// md5hex of the message ID, the key and the timestamp in decimal.
[[nodiscard]] std::string Sign(std::string_view messageID, std::string_view key, std::int64_t timestamp);

// What a plug reports.
struct State {
  std::string UUID{};
  std::string Type{};
  std::string Firmware{};
  // A single switch without channels, switched by "Appliance.Control.Toggle".
  bool Legacy = false;
  std::map<std::int64_t, bool> On{};  // by channel
};

// The "all" payload of "Appliance.System.All" as State.
[[nodiscard]] platform::Result<State> decodeState(std::string_view payload);

// The payload of a plug's answer to a message of namespace ns, as its text
// ("null" when it has none); the plug's refusal ("header"."method" "ERROR")
// as the error, ErrKeyRefused when it is the signature's.
[[nodiscard]] platform::Result<std::string> decodeAnswer(std::string_view ns, std::string_view body);

// How a Device reaches its plug.
class Switcher {
 public:
  virtual ~Switcher() = default;
  [[nodiscard]] virtual platform::Result<void> Set(const platform::Context& ctx, std::int64_t channel, bool on,
                                                   bool legacy) const = 0;
  [[nodiscard]] virtual platform::Result<meross::State> State(const platform::Context& ctx) const = 0;
};

class Client final : public Switcher {
 public:
  std::string Addr{};  // the plug's IP address, no port: requests go to port 80
  std::string Key{};   // the account key
  // Empty: a client of the package's own with a 10 s limit, no proxy.
  const platform::http::Client* HTTP = nullptr;
  std::function<platform::Clock::WallTime()> Now{};  // empty: the system's
  platform::RandomReader Rand{};                     // empty: the secure source

  // One exchange; payload null sends {}. With answer, a non-empty payload
  // of the answer is read into it.
  [[nodiscard]] platform::Result<void> Do(const platform::Context& ctx, std::string_view method,
                                          std::string_view ns, const nlohmann::ordered_json* payload,
                                          std::string* answer) const;
  [[nodiscard]] platform::Result<meross::State> State(const platform::Context& ctx) const override;
  [[nodiscard]] platform::Result<void> Set(const platform::Context& ctx, std::int64_t channel, bool on,
                                           bool legacy) const override;
};

}  // namespace brivanta::drivers::meross
