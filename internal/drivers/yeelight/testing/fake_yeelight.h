#pragma once
// A fake Yeelight bulb for tests: it keeps a bulb's state and answers the
// LAN control commands the driver uses (get_prop, set_power, set_bright,
// set_ct_abx, set_hsv, set_rgb) on TCP, one JSON line per command, as a
// bulb does, and answers the multicast search on UDP. A test may make it
// refuse every command, stay silent, or send any lines it likes.
//
//   FakeYeelight bulb({.ID = "0x000000000015243f", .Model = "color"});
//   auto srv = FakeYeelightServer::Listen(bulb, *platform::net::Addr::Parse("127.0.0.1:0"));
//   bulb.Apply(R"({"id":1,"method":"set_power","params":["off"]})");  // as the maker's app would
//
// set_ct_abx puts the bulb in colour mode 2, set_rgb in 1, set_hsv in 3.
//
// Thread-safety: every method may be called from any task.
// Lifetime: the bulb must outlive the servers that answer for it.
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
#include "platform/net/ip.h"
#include "platform/net/tcp.h"
#include "platform/net/udp.h"
#include "platform/task_group.h"

namespace brivanta::drivers::yeelight::testing {

struct FakeBulb {
  std::string ID = "0x000000000015243f";
  std::string Model = "color";
  std::string Firmware = "18";
  std::string Name = "";
  std::string Support = "get_prop set_default set_power toggle set_bright set_ct_abx set_rgb set_hsv set_name";
};

class FakeYeelight {
 public:
  explicit FakeYeelight(FakeBulb b);

  // The answer line (no line end) to a request line, its change made; none
  // for a request it does not answer.
  [[nodiscard]] std::optional<std::string> Answer(std::string_view request);
  // Takes a command as the bulb would from the maker's app.
  void Apply(std::string_view request);
  // The search answer of the bulb reached at location ("ip:port").
  [[nodiscard]] std::string SearchReply(std::string_view location) const;
  // Every later command is refused with this code and message (0: answer).
  void Refuse(std::int64_t code, std::string msg);
  // Every later command goes unanswered (false: answer again).
  void Silence(bool on);
  // Every later command is read and its connection closed unanswered.
  void HangUp(bool on);
  // When set, the lines sent for each request in place of the answer.
  void SetRaw(std::function<std::vector<std::string>(std::string_view request)> raw);
  // The request lines received, in order, and their "method" and "params"
  // as "<method> <params JSON>".
  [[nodiscard]] std::vector<std::string> Requests() const;
  [[nodiscard]] std::vector<std::string> Commands() const;
  // Waits (bounded, on real time) until n requests have come in.
  [[nodiscard]] bool WaitForRequests(std::size_t n) const;

 private:
  friend class FakeYeelightServer;
  // The answer's "result" to method with params; none: not supported.
  std::optional<std::vector<std::string>> applyLocked(const std::string& method, const std::string& params);
  [[nodiscard]] std::vector<std::string> rawFor(std::string_view request) const;
  [[nodiscard]] bool hangingUp() const;

  const FakeBulb b_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;  // a request came in
  // Guarded by mu_.
  bool on_ = false;
  std::int64_t bright_ = 50, ct_ = 2700, rgb_ = 16711680, hue_ = 0, sat_ = 0, mode_ = 2;
  std::int64_t refuse_ = 0;
  std::string refuseMsg_;
  bool silent_ = false, hangUp_ = false;
  std::function<std::vector<std::string>(std::string_view)> raw_;
  std::vector<std::string> requests_, commands_;
};

// Serves one bulb: its commands on a TCP listener (a task per connection)
// and, when asked, its search answers on a UDP socket.
class FakeYeelightServer {
 public:
  [[nodiscard]] static platform::Result<std::unique_ptr<FakeYeelightServer>> Listen(FakeYeelight& b,
                                                                                   const platform::net::Addr& at);
  // Answers the search on at (port 1982 and the multicast group joined, in
  // the end-to-end test), naming location as the bulb's address.
  [[nodiscard]] platform::Result<void> AnswerSearch(const platform::net::Addr& at, std::string location);
  ~FakeYeelightServer();
  [[nodiscard]] platform::net::Addr Addr() const { return l_->Addr(); }

 private:
  FakeYeelightServer(FakeYeelight& b, std::unique_ptr<platform::net::Listener> l) : b_(b), l_(std::move(l)) {}
  void accept();
  void serve(platform::net::Conn& c);
  void search(std::string location);

  FakeYeelight& b_;
  std::unique_ptr<platform::net::Listener> l_;
  std::unique_ptr<platform::net::UDPConn> udp_;
  std::mutex mu_;
  std::vector<std::shared_ptr<platform::net::Conn>> conns_;  // guarded by mu_
  platform::TaskGroup tasks_;                                // last
};

}  // namespace brivanta::drivers::yeelight::testing
