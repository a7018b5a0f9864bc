#pragma once
// A fake Kasa device for tests: it keeps a plug's, a wall switch's, a
// dimmer's, a power strip's or a bulb's state, answers the local protocol's
// three commands as such a device does (FakeDevice::Answer), serves it on a
// TCP listener (FakeServer) and answers discovery broadcasts on UDP
// (FakeResponder). A test may also make the device refuse, or have the
// server send any bytes it likes in place of a reply.
//
//   FakeDevice plug({.DeviceID = "8006AB", .Kind = "outlet", .Alias = "Lamp"});
//   auto srv = FakeServer::Listen(plug, *platform::net::Addr::Parse("127.0.0.1:0"));
//   plug.SetRelay(true);                       // as a press on the plug would
//
// Thread-safety: every method may be called from any task.
// Lifetime: the device must outlive the servers that answer for it.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/net/ip.h"
#include "platform/net/tcp.h"
#include "platform/net/udp.h"
#include "platform/task_group.h"

namespace brivanta::drivers::kasa::testing {

struct FakePlug {
  std::string DeviceID;
  std::string Kind;  // "outlet", "switch", "dimmer", "strip" or "bulb"
  std::string Alias;
  std::string Model;  // empty: one that fits the kind
  std::vector<std::string> Sockets;  // a strip's sockets' names
  // Whether a strip gives its sockets' full IDs (else two-character ones).
  bool FullChildIDs = false;
};

class FakeDevice {
 public:
  explicit FakeDevice(FakePlug plug);

  // The reply's JSON text to a request's, with its change made.
  [[nodiscard]] std::string Answer(std::string_view request);
  // The system information as the device sends it.
  [[nodiscard]] std::string SysInfoJSON() const;

  [[nodiscard]] bool Relay() const;
  [[nodiscard]] bool SocketOn(std::size_t i) const;
  [[nodiscard]] std::int64_t Brightness() const;
  void SetRelay(bool on);
  void SetSocket(std::size_t i, bool on);
  void SetBrightness(std::int64_t b);
  // Every later command is answered with this error code and message (0:
  // answer again).
  void Refuse(std::int64_t code, std::string msg);
  // The requests received, in order.
  [[nodiscard]] std::vector<std::string> Requests() const;
  [[nodiscard]] const FakePlug& Plug() const { return plug_; }

 private:
  [[nodiscard]] std::string childID(std::size_t i) const;

  const FakePlug plug_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  bool relay_ = false;
  std::vector<bool> sockets_;
  std::int64_t brightness_ = 50;
  std::int64_t refuse_ = 0;
  std::string refuseMsg_;
  std::vector<std::string> requests_;
};

// Serves one device on TCP: each connection reads one framed request and
// writes one framed reply.
class FakeServer {
 public:
  [[nodiscard]] static platform::Result<std::unique_ptr<FakeServer>> Listen(FakeDevice& d, const platform::net::Addr& at);
  ~FakeServer();
  [[nodiscard]] platform::net::Addr Addr() const { return l_->Addr(); }
  // When set, the bytes sent in place of the framed reply to each request.
  void SetRaw(std::function<std::vector<std::uint8_t>(std::string_view request)> raw);
  // How many connections were accepted.
  [[nodiscard]] int Connections() const;

 private:
  FakeServer(FakeDevice& d, std::unique_ptr<platform::net::Listener> l) : d_(d), l_(std::move(l)) {}

  FakeDevice& d_;
  std::unique_ptr<platform::net::Listener> l_;
  mutable std::mutex mu_;
  std::function<std::vector<std::uint8_t>(std::string_view)> raw_;
  int conns_ = 0;
  platform::TaskGroup tasks_;  // last
};

// Answers each datagram on its socket with every device's scrambled system
// information, each sent from that device's reply address (port 0: any).
class FakeResponder {
 public:
  struct Member {
    FakeDevice* device;
    platform::net::IP from;
  };
  [[nodiscard]] static platform::Result<std::unique_ptr<FakeResponder>> Listen(const platform::net::Addr& at,
                                                                              std::vector<Member> members);
  ~FakeResponder();
  [[nodiscard]] platform::net::Addr Addr() const { return conn_->LocalAddr(); }
  // Extra datagrams sent from the first member's address after the answers.
  void SetExtra(std::vector<std::vector<std::uint8_t>> extra);

 private:
  FakeResponder() = default;
  void serve();

  std::unique_ptr<platform::net::UDPConn> conn_;
  std::vector<Member> members_;
  std::vector<std::unique_ptr<platform::net::UDPConn>> senders_;
  std::mutex mu_;
  std::vector<std::vector<std::uint8_t>> extra_;
  platform::TaskGroup tasks_;  // last
};

}  // namespace brivanta::drivers::kasa::testing
