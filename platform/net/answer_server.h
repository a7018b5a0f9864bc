#pragma once
// Test support (linked by tests only, target platform_net_testing).
//
// AnswerServer is the network side of a fake device that speaks datagrams:
// one UDP socket, each datagram read handed to the fake's answer function,
// and every datagram that gives back sent to the request's sender from the
// same socket, in order.
//
//   auto srv = AnswerServer::Listen(*Addr::Parse("127.0.0.1:0"),
//                                   [&](std::span<const std::uint8_t> req) { return fake.Answer(req); });
//
// Thread-safety: answer runs on the server's one task, a request at a time.
// Lifetime: what answer refers to must outlive the server; the destructor
// closes the socket and waits for the task.
// Errors: Listen gives the socket's.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/error.h"
#include "platform/net/ip.h"
#include "platform/net/udp.h"
#include "platform/task_group.h"

namespace platform::net {

class AnswerServer {
 public:
  using Answer = std::function<std::vector<std::vector<std::uint8_t>>(std::span<const std::uint8_t> request)>;

  // Requests longer than buffer bytes are cut to it.
  [[nodiscard]] static Result<std::unique_ptr<AnswerServer>> Listen(const Addr& at, Answer answer,
                                                                   const UDPOptions& opts = {},
                                                                   std::size_t buffer = 65536);
  ~AnswerServer();
  [[nodiscard]] Addr LocalAddr() const { return conn_->LocalAddr(); }

 private:
  AnswerServer(std::unique_ptr<UDPConn> c, Answer answer, std::size_t buffer)
      : conn_(std::move(c)), answer_(std::move(answer)), buffer_(buffer) {}
  void serve();

  std::unique_ptr<UDPConn> conn_;
  const Answer answer_;
  const std::size_t buffer_;
  TaskGroup tasks_;  // last
};

}  // namespace platform::net
