#pragma once
// FakeUDPCamera stands in for a battery camera's UDP side in tests: it
// answers connect requests on 127.x.y.z ports 2018 and 2015, takes data
// packets in order and acknowledges them, and offers what arrives as a
// platform::Stream (Stream()) that a FakeCamera can serve. Counters and raw
// sends let tests watch retransmissions, heartbeats and disconnects.
// Tests only.
//
// Thread-safety: every method may be called from any task.
// Lifetime: the destructor closes the sockets and joins the reader.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "internal/reolink/udp_wire.h"
#include "platform/net/udp.h"
#include "platform/stream.h"
#include "platform/task_group.h"

namespace brivanta::reolink::testing {

struct FakeUDPOptions {
  platform::net::IP ip = {};                   // where it listens (ports 2018 and 2015)
  std::optional<platform::net::IP> replyFrom = std::nullopt;  // answer connects from another address (port 2018)
  int ignoreConnects = 0;                      // connect requests to leave unanswered
  std::int32_t rsp = 0;                        // the connect reply's "rsp"
  bool ack = true;                             // acknowledge data packets
  std::int32_t did = 4242;
};

class FakeUDPCamera {
 public:
  explicit FakeUDPCamera(FakeUDPOptions opts);
  ~FakeUDPCamera();

  // The byte stream of the first connection; null until a client connected.
  [[nodiscard]] std::unique_ptr<platform::Stream> TakeStream();
  // Waits (up to 10 s) until pred holds over the counters.
  struct Counters {
    int connects = 0;                     // connect requests seen
    std::vector<std::uint16_t> connectPorts;
    int heartbeats = 0;
    int disconnects = 0;
    std::vector<std::uint32_t> dataSeqs;  // every data packet's number, repeats included
    std::vector<std::size_t> dataSizes;
    int acks = 0;
    Bytes lastAck;  // the map and in-order value of the latest acknowledgement, decoded
    std::uint32_t lastInOrder = 0;
    std::int32_t cid = 0;
  };
  bool WaitFor(const std::function<bool(const Counters&)>& pred);
  [[nodiscard]] Counters Get() const;
  // Sends raw bytes to the connected client.
  void SendToClient(std::span<const std::uint8_t> b);
  [[nodiscard]] std::int32_t Did() const { return opts_.did; }

 private:
  class Pipe;
  void readLoop(platform::net::UDPConn* sock);

  const FakeUDPOptions opts_;
  std::vector<std::unique_ptr<platform::net::UDPConn>> socks_;
  std::unique_ptr<platform::net::UDPConn> replySock_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  Counters counters_;
  std::optional<platform::net::Addr> client_;
  std::uint32_t want_ = 0;
  std::uint32_t nextOut_ = 0;
  std::shared_ptr<Pipe> pipe_;

  platform::TaskGroup readers_;  // closing the sockets ends them
};

}  // namespace brivanta::reolink::testing
