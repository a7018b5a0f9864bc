#pragma once
// A fake Tuya device for tests: it keeps data points and serves the local
// protocol (3.3 or 3.4, with the 3.4 session handshake) on a TCP listener,
// one connection at a time or several, as a device on the home network does.
// A test may replace the answer to any request, and may send announcements
// (plain JSON or a 3.3 frame under a broadcast key) to UDP addresses.
//
//   FakeDevice d({.ID = "abc", .Key = "0123456789abcdef", .Version = "3.4"});
//   auto srv = FakeServer::Listen(d, *platform::net::Addr::Parse("127.0.0.1:0"));
//   d.SetDP("1", tuya::Value{true});            // as a press on the plug would
//
// Thread-safety: every method may be called from any task.
// Lifetime: the device must outlive the servers that answer for it.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/drivers/tuya/client.h"
#include "internal/drivers/tuya/proto.h"
#include "platform/error.h"
#include "platform/net/ip.h"
#include "platform/net/tcp.h"
#include "platform/task_group.h"

namespace brivanta::drivers::tuya::testing {

struct FakeTuya {
  std::string ID{};
  std::string Key{};               // the local key, 16 characters
  std::string Version = "3.3";   // the one version it speaks
  DPs Points{};                    // its data points at start
};

// One request as the device read it (decrypted).
struct FakeRequest {
  std::uint32_t seq = 0, cmd = 0;
  std::string body{};
};

class FakeDevice {
 public:
  explicit FakeDevice(FakeTuya t);

  // The frames sent back for one request frame, already encoded; an empty
  // list sends nothing (the device stays silent). key is the frame's key.
  using Answer = std::function<std::vector<Bytes>(const frame& request, std::span<const std::uint8_t> key)>;
  // When set and it gives a value, that replaces the device's own answer.
  using Override = std::function<std::optional<std::vector<Bytes>>(const frame& request,
                                                                   std::span<const std::uint8_t> key)>;
  void SetOverride(Override o);

  [[nodiscard]] DPs Points() const;
  [[nodiscard]] Value DP(const std::string& dp) const;
  void SetDP(const std::string& dp, Value v);
  [[nodiscard]] std::vector<FakeRequest> Requests() const;
  [[nodiscard]] const FakeTuya& Tuya() const { return t_; }

  // Serves one connection until the peer closes it or a frame doesn't read.
  void Serve(platform::net::Conn& c);

 private:
  std::vector<Bytes> answer(const frame& f, std::span<const std::uint8_t> key);

  const FakeTuya t_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  DPs points_;
  std::vector<FakeRequest> requests_;
  Override override_;
};

// Serves one device on TCP, a task per connection.
class FakeServer {
 public:
  [[nodiscard]] static platform::Result<std::unique_ptr<FakeServer>> Listen(FakeDevice& d, const platform::net::Addr& at);
  ~FakeServer();
  [[nodiscard]] platform::net::Addr Addr() const { return l_->Addr(); }
  // How many connections were accepted, and the most open at once.
  [[nodiscard]] int Connections() const;
  [[nodiscard]] int MostAtOnce() const;

 private:
  FakeServer(FakeDevice& d, std::unique_ptr<platform::net::Listener> l) : d_(d), l_(std::move(l)) {}

  FakeDevice& d_;
  std::unique_ptr<platform::net::Listener> l_;
  mutable std::mutex mu_;
  int conns_ = 0, open_ = 0, most_ = 0;
  platform::TaskGroup tasks_;  // last
};

// A 3.3 reply frame whose body (after the return code) is text as it
// stands, not encrypted: how devices answer a frame they can't read.
[[nodiscard]] Bytes plainReply(std::uint32_t seq, std::uint32_t cmd, std::uint32_t code, const std::string& text);

// The JSON an announcement carries; an empty ip or version is left out.
[[nodiscard]] std::string announcementJSON(const std::string& gwId, const std::string& ip, const std::string& version);
// The announcement as a 3.3 frame (command 19, return code 0) whose body is
// the JSON encrypted under key.
[[nodiscard]] Bytes framedAnnouncement(const std::string& json, std::span<const std::uint8_t> key);

}  // namespace brivanta::drivers::tuya::testing
