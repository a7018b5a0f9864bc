#pragma once
// A fake WiZ light or plug for tests: it keeps a device's state and answers
// the JSON methods the driver uses (getPilot, setPilot, getSystemConfig,
// registration) as a device does, on one UDP socket. A test may make it
// refuse every method, stay silent, or answer with any text it likes.
//
//   FakeWiz bulb({.MAC = "a8bb50d2c1f0", .Module = "ESP01_SHRGB1C_31"});
//   auto srv = FakeWizServer::Listen(bulb, *platform::net::Addr::Parse("127.0.0.1:0"));
//   bulb.Change(R"({"state":false})");           // as the maker's app would
//
// A colour set with "r", "g" and "b" puts the light in colour mode (its
// pilot then has no "temp"), a "temp" in white mode (no colour).
//
// Thread-safety: every method may be called from any task.
// Lifetime: the device must outlive the servers that answer for it.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/net/answer_server.h"
#include "platform/net/ip.h"

namespace brivanta::drivers::wiz::testing {

struct FakeDevice {
  std::string MAC = "a8bb50d2c1f0";
  std::string Module = "ESP01_SHRGB1C_31";  // a colour bulb's module
  std::string Firmware = "1.22.0";
};

class FakeWiz {
 public:
  explicit FakeWiz(FakeDevice d);

  // The reply's text to a request's (none: no answer), with its change made.
  [[nodiscard]] std::optional<std::string> Answer(std::string_view request);
  // Takes the members of a setPilot as the device would from elsewhere.
  void Change(std::string_view params);
  // The pilot as getPilot gives it (its "result").
  [[nodiscard]] std::string PilotJSON() const;
  // Every later request is refused with this code and message (0: answer).
  void Refuse(std::int64_t code, std::string msg);
  // Every later request goes unanswered (false: answer again).
  void Silence(bool on);
  // When set, the texts sent for each request in place of the reply.
  void SetRaw(std::function<std::vector<std::string>(std::string_view request)> raw);
  // The requests received, in order, and the setPilot params among them.
  [[nodiscard]] std::vector<std::string> Requests() const;
  [[nodiscard]] std::vector<std::string> Sets() const;
  // Waits (bounded, on real time) until n requests have come in.
  [[nodiscard]] bool WaitForRequests(std::size_t n) const;
  [[nodiscard]] const FakeDevice& Device() const { return d_; }

 private:
  friend class FakeWizServer;
  void changeLocked(const std::string& params);

  const FakeDevice d_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;  // a request came in
  // Guarded by mu_.
  bool on_ = false;
  std::int64_t dimming_ = 50;
  std::optional<std::int64_t> temp_ = 2700;
  std::optional<std::int64_t> r_, g_, b_;
  std::int64_t refuse_ = 0;
  std::string refuseMsg_;
  bool silent_ = false;
  std::function<std::vector<std::string>(std::string_view)> raw_;
  std::vector<std::string> requests_, sets_;
};

// Serves one device on a UDP socket: each datagram is a request, answered
// to its sender from the same socket.
class FakeWizServer {
 public:
  [[nodiscard]] static platform::Result<std::unique_ptr<FakeWizServer>> Listen(FakeWiz& d,
                                                                              const platform::net::Addr& at);
  [[nodiscard]] platform::net::Addr Addr() const { return srv_->LocalAddr(); }

 private:
  explicit FakeWizServer(FakeWiz& d) : d_(d) {}
  [[nodiscard]] std::vector<std::vector<std::uint8_t>> answer(std::span<const std::uint8_t> request);

  FakeWiz& d_;
  std::unique_ptr<platform::net::AnswerServer> srv_;  // last: stopped before the rest goes
};

}  // namespace brivanta::drivers::wiz::testing
