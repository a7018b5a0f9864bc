#pragma once
// inbox is where the socket readers of one Browse or Resolve call hand over
// datagrams and where that call's timers raise their signals; the calling
// task waits on it for whichever comes first. A datagram that finds the
// queue full is dropped, so a reader never waits; a signal is never lost.
//
// Thread-safety: every method may be called from any task.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/context.h"
#include "platform/net/udp.h"
#include "platform/task_group.h"

namespace tandrel::mdns {

class inbox {
 public:
  explicit inbox(std::size_t capacity) : cap_(capacity) {}

  // False when the datagram was dropped.
  bool Push(std::vector<std::uint8_t> datagram);
  void Raise(unsigned signal);

  struct Item {
    unsigned signals = 0;  // raised since the last Wait
    std::optional<std::vector<std::uint8_t>> datagram;
    bool ended = false;  // the context ended
  };
  // Waits for a signal, a datagram or the end of ctx; signals come first.
  [[nodiscard]] Item Wait(const platform::Context& ctx);

 private:
  const std::size_t cap_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  std::deque<std::vector<std::uint8_t>> queue_;
  unsigned signals_ = 0;
};

// One reader task per socket: reads datagrams of up to 9000 bytes into the
// inbox until its socket fails or is closed or ctx ends. The destructor
// closes the sockets and waits for the readers, so nothing outlives the call
// that made it.
class readers {
 public:
  readers(const platform::Context& ctx, std::vector<std::shared_ptr<platform::net::PacketConn>> conns, inbox& box);
  ~readers();
  readers(const readers&) = delete;
  readers& operator=(const readers&) = delete;

 private:
  std::vector<std::shared_ptr<platform::net::PacketConn>> conns_;
  platform::TaskGroup tasks_;
};

}  // namespace tandrel::mdns
