#include "internal/drivers/govee/hub.h"

#include <set>
#include <span>
#include <utility>
#include <variant>

#include "platform/net/ip.h"
#include "platform/net/socket.h"
#include "platform/strings.h"

namespace brivanta::drivers::govee {

using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

// How long the read task waits after a failed read before it reads again.
constexpr auto kReadRetry = std::chrono::milliseconds(100);

std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::unique_ptr<Hub> Hub::New(std::unique_ptr<platform::net::PacketConn> conn, HubOptions o) {
  std::unique_ptr<Hub> h(new Hub(std::move(conn), std::move(o)));
  Hub* self = h.get();
  // A hub that can't read would hear no light for as long as it lives.
  if (!h->tasks_.Go("govee hub", [self] { self->readLoop(); }, [self] { self->Close(); })) return nullptr;
  return h;
}

Hub::Hub(std::unique_ptr<platform::net::PacketConn> conn, HubOptions o)
    : Hub(std::move(conn), std::move(o), platform::WithCancel(platform::Context::Background())) {}

Hub::Hub(std::unique_ptr<platform::net::PacketConn> conn, HubOptions o,
         std::pair<platform::Context, platform::CancelFunc> life)
    : conn_(std::move(conn)),
      o_(std::move(o)),
      clock_(o_.Clock != nullptr ? *o_.Clock : platform::SystemClock()),
      ctx_(std::move(life.first)),
      close_(std::move(life.second)) {}

Hub::~Hub() {
  Close();
  tasks_.Cancel();
  tasks_.Wait();
}

void Hub::Close() {
  close_();
  (void)conn_->Close();
}

std::string Hub::addrIP(const platform::net::Addr& from) { return from.ip.Unmap().String(); }

std::function<void()> Hub::Watch(const std::string& ip, std::function<void(const Status&)> cb) {
  std::uint64_t id = 0;
  {
    std::lock_guard lk(mu_);
    id = ++next_;
    byIP_[ip] = watch{id, std::move(cb)};
  }
  return [this, ip, id] {
    std::lock_guard lk(mu_);
    // A later Watch of the same address has replaced this one: it stays.
    if (auto it = byIP_.find(ip); it != byIP_.end() && it->second.id == id) byIP_.erase(it);
  };
}

Result<void> Hub::sendTo(std::string_view ip, std::uint16_t port, std::string_view msg) {
  const auto addr = platform::net::IP::Parse(ip);
  if (!addr) return Fail(Errorf("govee: {} isn't an IP address", platform::Quote(ip)));
  return conn_->WriteTo(ctx_, bytesOf(msg), platform::net::Addr{*addr, port});
}

Result<void> Hub::Send(std::string_view ip, std::string_view msg) { return sendTo(ip, o_.ControlPort, msg); }

Result<std::vector<ScanReply>> Hub::Scan(const platform::Context& ctx, std::string_view target,
                                         platform::Clock::Duration wait) {
  const std::string to = target.empty() ? o_.ScanGroup : std::string(target);
  if (!platform::net::IP::Parse(to)) return Fail(Errorf("govee: {} isn't an IP address", platform::Quote(to)));
  auto queue = std::make_shared<scanQueue>(kScanQueue);
  std::uint64_t id = 0;
  {
    std::lock_guard lk(mu_);
    id = ++next_;
    scans_[id] = queue;
  }
  struct unregister {
    Hub& h;
    std::uint64_t id;
    ~unregister() {
      std::lock_guard lk(h.mu_);
      h.scans_.erase(id);
    }
  } gone{*this, id};
  if (auto sent = sendTo(to, o_.ScanPort, ScanCmd()); !sent) return Fail(sent.error());

  auto [gather, endGather] = platform::WithCancel(ctx);
  const platform::Clock::Timer waited = clock_.AfterFunc(wait, endGather);
  std::vector<ScanReply> out;
  std::set<std::string> seen;
  for (;;) {
    auto r = queue->Recv(gather);
    if (!r) {
      endGather();
      if (auto e = ctx.Err()) return Fail(*e);
      return out;
    }
    if (seen.insert(r->Device).second) out.push_back(std::move(*r));
  }
}

void Hub::readLoop() {
  std::vector<std::uint8_t> buf(kReadBuffer);
  for (;;) {
    auto got = conn_->ReadFrom(ctx_, buf);
    if (!got) {
      if (ctx_.Done() || platform::Is(got.error(), platform::net::ErrClosed)) return;
      if (!clock_.Sleep(ctx_, kReadRetry)) return;
      continue;
    }
    auto reply = Parse(std::span<const std::uint8_t>(buf.data(), got->size));
    if (!reply) continue;
    const std::string from = addrIP(got->from);
    std::function<void(const Status&)> cb;
    {
      std::lock_guard lk(mu_);
      if (auto* scan = std::get_if<ScanReply>(&*reply)) {
        if (scan->IP.empty()) scan->IP = from;
        for (auto& [_, q] : scans_) (void)q->TrySend(*scan);
      } else if (auto it = byIP_.find(from); it != byIP_.end()) {
        cb = it->second.cb;
      }
    }
    if (cb) cb(std::get<Status>(*reply));
  }
}

}  // namespace brivanta::drivers::govee
