/*
 * Runs one task that reads datagrams and sends back the answers, from Listen until the destructor
 * closes the socket.
 */
#include "platform/net/answer_server.h"

#include <utility>

#include "platform/context.h"

namespace platform::net {

Result<std::unique_ptr<AnswerServer>> AnswerServer::Listen(const Addr& at, Answer answer, const UDPOptions& opts,
                                                           std::size_t buffer) {
  auto conn = UDPConn::Listen(at, opts);
  if (!conn) return Fail(conn.error());
  std::unique_ptr<AnswerServer> s(new AnswerServer(std::move(*conn), std::move(answer), buffer));
  AnswerServer* self = s.get();
  (void)s->tasks_.Go("answer server", [self] { self->serve(); }, [self] { (void)self->conn_->Close(); });
  return s;
}

AnswerServer::~AnswerServer() {
  (void)conn_->Close();
  tasks_.Cancel();
  tasks_.Wait();
}

void AnswerServer::serve() {
  std::vector<std::uint8_t> buf(buffer_);
  const auto ctx = Context::Background();
  for (;;) {
    // The background context never ends, so closing the socket is what stops this loop; other read
    // errors are skipped.
    auto got = conn_->ReadFrom(ctx, buf);
    if (!got) {
      if (Is(got.error(), ErrClosed)) return;
      continue;
    }
    // The request span points into buf, which the next read overwrites, so answer_ must not keep
    // it.
    for (const auto& out : answer_(std::span(buf.data(), got->size))) (void)conn_->WriteTo(ctx, out, got->from);
  }
}

}  // namespace platform::net
