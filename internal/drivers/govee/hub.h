#pragma once
// Hub is the one UDP socket through which every Govee light of the process
// is reached (the lights answer to port 4002 of the sender, so only one
// socket can hear them). It sends every message, reads every datagram on one
// task of its own, and hands each scan answer to every scan in progress and
// each status to the callback watched for the sender's address.
//
//   auto hub = Hub::New(std::move(conn));
//   auto unwatch = hub->Watch("192.168.1.7", [](const Status& s) { ... });
//   (void)hub->Send("192.168.1.7", StatusCmd());        // to port 4003
//   auto found = hub->Scan(ctx, "", 3s);                 // to 239.255.255.250:4001
//
// Thread-safety: every method may be called from any task, also from inside
// a callback (callbacks run on the read task, after the hub's lock is
// released). Scans may run at once, each with a queue of its own.
// Lifetime: the hub must outlive its watchers and the functions Watch
// returns; destroying it closes the socket and waits for the read task.
// Errors: Send gives "govee: <quoted> isn't an IP address" for an address
// that does not parse, and the socket's errors; Scan the same, and the
// context's error (with nothing found) when ctx ends before the wait.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/drivers/govee/proto.h"
#include "platform/chan.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/net/udp.h"
#include "platform/task_group.h"

namespace brivanta::drivers::govee {

// Where the hub sends; the lights' own ports by default.
struct HubOptions {
  std::uint16_t ScanPort = kScanPort;
  std::uint16_t ControlPort = kControlPort;
  std::string ScanGroup = std::string(kScanGroup);
  platform::Clock* Clock = nullptr;  // none: the system's
};

// The datagrams of one scan waiting to be gathered.
inline constexpr std::size_t kScanQueue = 64;
// The longest datagram read whole.
inline constexpr std::size_t kReadBuffer = 2048;

class Hub {
 public:
  // Takes the socket and starts reading it; nothing (the socket closed) when
  // no task can be started to read it.
  [[nodiscard]] static std::unique_ptr<Hub> New(std::unique_ptr<platform::net::PacketConn> conn, HubOptions o = {});
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Calls cb with every status that comes from ip (text form, as the hub
  // writes a sender's address), in place of any earlier callback of ip;
  // the function returned removes this callback again (and no later one).
  [[nodiscard]] std::function<void()> Watch(const std::string& ip, std::function<void(const Status&)> cb);
  // Sends msg to the control port of ip.
  [[nodiscard]] platform::Result<void> Send(std::string_view ip, std::string_view msg);
  // Sends a scan to the scan port of target (empty: the group) and gathers
  // the answers for wait, the first answer of each device ID in the order
  // they came.
  [[nodiscard]] platform::Result<std::vector<ScanReply>> Scan(const platform::Context& ctx, std::string_view target,
                                                             platform::Clock::Duration wait);
  // Closes the socket, which ends the read task.
  void Close();

  // The text form of a sender's address: its IP, an IPv4 address carried
  // in IPv6 written as IPv4.
  [[nodiscard]] static std::string addrIP(const platform::net::Addr& from);

 private:
  struct watch {
    std::uint64_t id;
    std::function<void(const Status&)> cb;
  };
  using scanQueue = platform::Chan<ScanReply>;

  Hub(std::unique_ptr<platform::net::PacketConn> conn, HubOptions o);
  Hub(std::unique_ptr<platform::net::PacketConn> conn, HubOptions o,
      std::pair<platform::Context, platform::CancelFunc> life);
  void readLoop();
  [[nodiscard]] platform::Result<void> sendTo(std::string_view ip, std::uint16_t port, std::string_view msg);

  // Fixed after construction.
  const std::unique_ptr<platform::net::PacketConn> conn_;
  const HubOptions o_;
  platform::Clock& clock_;
  const platform::Context ctx_;          // ends with Close
  const platform::CancelFunc close_;

  std::mutex mu_;
  // Guarded by mu_.
  std::map<std::string, watch> byIP_;
  std::map<std::uint64_t, std::shared_ptr<scanQueue>> scans_;
  std::uint64_t next_ = 0;

  platform::TaskGroup tasks_;  // last: waits for the read task first
};

}  // namespace brivanta::drivers::govee
