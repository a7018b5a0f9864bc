#include "internal/webtls/sniff.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <variant>

#include "internal/webtls/tls_conn.h"
#include "platform/chan.h"
#include "platform/task_group.h"

namespace brivanta::webtls {

using platform::Context;
using platform::Fail;
using platform::Result;

namespace {

constexpr std::uint8_t kHandshakeRecord = 0x16;
constexpr std::size_t kPeekBuffer = 4096;

// A connection whose first bytes were read ahead; Read gives them again.
class Peeked final : public Conn {
 public:
  Peeked(std::unique_ptr<Conn> inner, std::vector<std::uint8_t> ahead)
      : inner_(std::move(inner)), ahead_(std::move(ahead)) {}

  Result<std::size_t> Read(const Context& ctx, std::span<std::uint8_t> buf) override {
    {
      std::lock_guard lk(mu_);
      if (pos_ < ahead_.size()) {
        const std::size_t n = std::min(buf.size(), ahead_.size() - pos_);
        std::memcpy(buf.data(), ahead_.data() + pos_, n);
        pos_ += n;
        return n;
      }
    }
    return inner_->Read(ctx, buf);
  }
  Result<std::size_t> Write(const Context& ctx, std::span<const std::uint8_t> data) override {
    return inner_->Write(ctx, data);
  }
  Result<void> Close() override { return inner_->Close(); }
  platform::net::Addr LocalAddr() const override { return inner_->LocalAddr(); }
  platform::net::Addr RemoteAddr() const override { return inner_->RemoteAddr(); }

 private:
  const std::unique_ptr<Conn> inner_;
  std::mutex mu_;
  // Guarded by mu_.
  std::vector<std::uint8_t> ahead_;
  std::size_t pos_ = 0;
};

using Item = std::variant<std::unique_ptr<Conn>, platform::Error>;

// What the sniffer's tasks share with it; they hold it until they end.
struct Core {
  Core(std::unique_ptr<Listener> l, ServerConfig c, std::chrono::milliseconds w)
      : inner(std::move(l)), cfg(std::move(c)), wait(w) {
    auto [ctx, cancel] = platform::WithCancel(Context::Background());
    done = ctx;
    close = cancel;
  }

  // Fixed after construction.
  const std::unique_ptr<Listener> inner;
  const ServerConfig cfg;
  const std::chrono::milliseconds wait;
  Context done = Context::Background();  // ends at Close
  platform::CancelFunc close;
  // Connections and accept errors on their way to Accept; unbuffered, so a
  // task waits until an Accept takes what it has.
  platform::Chan<Item> ready{0};

  // The accept loop and the sniffing tasks. The sniffer waits for them when
  // it ends, so the last hold on the core is always its own.
  platform::TaskGroup tasks;
};

void SniffOne(const std::shared_ptr<Core>& core, std::unique_ptr<Conn> conn) {
  std::vector<std::uint8_t> ahead(kPeekBuffer);
  Result<std::size_t> n;
  {
    auto [first, cancel] = platform::WithTimeout(core->done, core->wait);
    n = conn->Read(first, ahead);
    cancel();
  }
  if (!n || *n == 0) {
    (void)conn->Close();  // silent or failed: never handed out
    return;
  }
  ahead.resize(*n);
  const bool tls = ahead[0] == kHandshakeRecord;
  std::unique_ptr<Conn> ready = std::make_unique<Peeked>(std::move(conn), std::move(ahead));
  if (tls) ready = ServerTLS(std::move(ready), core->cfg);
  // A failed send means the sniffer closed; the connection is then dropped,
  // which closes it.
  (void)core->ready.Send(core->done, Item(std::move(ready)));
}

void AcceptLoop(const std::shared_ptr<Core>& core) {
  for (;;) {
    auto conn = core->inner->Accept(core->done);
    if (!conn) {
      if (core->done.Done()) return;
      const platform::Error err = conn.error();
      if (!core->ready.Send(core->done, Item(err))) return;
      if (platform::Is(err, ErrListenerClosed)) return;
      continue;
    }
    core->tasks.Go("webtls sniff", [core, c = std::make_shared<std::unique_ptr<Conn>>(std::move(*conn))] {
      SniffOne(core, std::move(*c));
    });
  }
}

class Sniffer final : public Listener {
 public:
  explicit Sniffer(std::shared_ptr<Core> core) : core_(std::move(core)) {
    core_->tasks.Go("webtls accept", [core = core_] { AcceptLoop(core); });
  }

  ~Sniffer() override {
    (void)Close();
    core_->tasks.Wait();
  }

  Result<std::unique_ptr<Conn>> Accept(const Context& ctx) override {
    // Waits on the caller's context and on Close alike.
    auto [either, cancel] = platform::WithCancel(ctx);
    const auto id = core_->done.OnDone(cancel);
    auto item = core_->ready.Recv(either);
    core_->done.StopCallback(id);
    cancel();
    if (!item) {
      if (core_->done.Done()) return Fail(ErrListenerClosed);
      return Fail(item.error());
    }
    if (auto* err = std::get_if<platform::Error>(&*item)) return Fail(*err);
    return std::move(std::get<std::unique_ptr<Conn>>(*item));
  }

  Result<void> Close() override {
    std::call_once(once_, [&] {
      core_->close();
      core_->ready.Close();
      // What was on its way to Accept is closed, not handed out.
      while (auto item = core_->ready.TryRecv()) {
        if (auto* c = std::get_if<std::unique_ptr<Conn>>(&*item)) (void)(*c)->Close();
      }
    });
    return core_->inner->Close();
  }

  platform::net::Addr Addr() const override { return core_->inner->Addr(); }

 private:
  std::shared_ptr<Core> core_;
  std::once_flag once_;
};

}  // namespace

std::unique_ptr<Listener> Sniff(std::unique_ptr<Listener> inner, const ServerConfig& cfg,
                                std::chrono::milliseconds first_byte_wait) {
  return std::make_unique<Sniffer>(std::make_shared<Core>(std::move(inner), cfg, first_byte_wait));
}

}  // namespace brivanta::webtls
