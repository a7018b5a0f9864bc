#include "internal/drivers/wiz/client.h"

#include <atomic>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json_record.h"
#include "platform/net/ip.h"
#include "platform/net/tcp.h"
#include "platform/net/udp.h"

namespace brivanta::drivers::wiz {

using platform::Context;
using platform::Errorf;
using platform::Fail;
using platform::Result;
using platform::json::OrderedJson;

namespace {

// Answers are read whole up to this size.
constexpr std::size_t kAnswerBuffer = 65536;
// What the whole call has beyond its tries' waits.
constexpr auto kCallSlack = std::chrono::seconds(1);

// A UDP socket that sends to one address and drops what comes from others,
// as a connected socket would.
class aimedConn final : public Conn {
 public:
  aimedConn(std::unique_ptr<platform::net::UDPConn> c, platform::net::Addr to) : c_(std::move(c)), to_(std::move(to)) {}
  ~aimedConn() override { (void)c_->Close(); }

  Result<void> Write(const Context& ctx, std::span<const std::uint8_t> data) override {
    return c_->WriteTo(ctx, data, to_);
  }
  Result<std::size_t> Read(const Context& ctx, std::span<std::uint8_t> buf) override {
    for (;;) {
      auto got = c_->ReadFrom(ctx, buf);
      if (!got) return Fail(got.error());
      if (got->from.ip.Unmap() == to_.ip && got->from.port == to_.port) return got->size;
    }
  }

 private:
  std::unique_ptr<platform::net::UDPConn> c_;
  const platform::net::Addr to_;
};

// A timer's flag, shared with the timer's function, which may still run
// after the call that armed it has returned.
struct flag {
  std::atomic<bool> set{false};
};

}  // namespace

std::string DeviceAddress(std::string_view host) { return platform::net::JoinHostPort(host, kPort); }

Result<std::unique_ptr<Conn>> DialUDP(const Context&, std::string_view network, std::string_view address) {
  if (network != "udp4") return Fail(Errorf("dial {} {}: unknown network", network, address));
  const auto to = platform::net::Addr::Parse(address);
  if (!to || !to->ip.Is4()) return Fail(Errorf("dial {} {}: not an IPv4 address and port", network, address));
  auto c = platform::net::UDPConn::Listen(platform::net::Addr{platform::net::IP::V4Any(), 0});
  if (!c) return Fail(c.error());
  return std::unique_ptr<Conn>(std::make_unique<aimedConn>(std::move(*c), *to));
}

Result<void> Client::Call(const Context& ctx, std::string_view method, const OrderedJson& params,
                          const ResultDecoder& into) const {
  if (Host.empty()) return Fail("wiz: no address");
  auto request = encodeRequest(method, params);
  if (!request) return Fail(request.error());
  const auto wait = Wait > platform::Clock::Duration::zero() ? Wait : platform::Clock::Duration(kDefaultWait);
  platform::Clock& clock = Clock != nullptr ? *Clock : platform::SystemClock();

  // The call's own time: when it is up the call ends as a missed deadline.
  auto [call, endCall] = platform::WithCancel(ctx);
  const auto expired = std::make_shared<flag>();
  const platform::Clock::Timer overall = clock.AfterFunc(kTries * wait + kCallSlack, [expired, endCall] {
    expired->set = true;
    endCall();
  });
  auto callErr = [&, expired]() -> std::optional<platform::Error> {
    if (auto e = ctx.Err()) return e;
    if (expired->set) return platform::ErrDeadlineExceeded;
    return call.Err();
  };
  struct release {
    platform::CancelFunc& f;
    ~release() { f(); }
  } released{endCall};

  const std::string address = DeviceAddress(Host);
  auto conn = Dial ? Dial(call, "udp4", address) : DialUDP(call, "udp4", address);
  if (!conn) {
    auto e = callErr();
    return Fail(e ? *e : conn.error());
  }

  const auto* bytes = reinterpret_cast<const std::uint8_t*>(request->data());
  std::vector<std::uint8_t> buf(kAnswerBuffer);
  for (int i = 0; i < kTries; ++i) {
    if (auto w = (*conn)->Write(call, std::span(bytes, request->size())); !w) {
      auto e = callErr();
      return Fail(e ? *e : w.error());
    }
    auto [try_, endTry] = platform::WithCancel(call);
    const auto over = std::make_shared<flag>();
    const platform::Clock::Timer waited = clock.AfterFunc(wait, [over, endTry] {
      over->set = true;
      endTry();
    });
    for (;;) {
      auto n = (*conn)->Read(try_, buf);
      if (!n) {
        endTry();
        if (auto e = callErr()) return Fail(*e);
        if (over->set) break;
        return Fail(n.error());
      }
      auto r = decodeReply(std::string_view(reinterpret_cast<const char*>(buf.data()), *n));
      if (!r || r->Method != method) continue;
      endTry();
      if (r->Error) return Fail(Errorf("wiz: {} refused: {} {}", method, r->Error->Code, r->Error->Message));
      if (!into) return {};
      if (!r->Result) return Fail(Errorf("wiz: {}: the answer has no result", method));
      if (auto d = into(*r->Result); !d) return Fail(platform::Wrapf(d.error(), "wiz: {}: {}", method, d.error().Text()));
      return {};
    }
  }
  return Fail(Errorf("wiz: {}: no answer after {} tries", method, kTries));
}

Result<void> Client::SetPilot(const Context& ctx, const OrderedJson& params) const {
  std::optional<bool> success;
  auto r = Call(ctx, "setPilot", params, [&](const OrderedJson& result) -> Result<void> {
    return platform::json::Decode(result, {{"success", &success}});
  });
  if (!r) return r;
  if (!success || !*success) return Fail("wiz: setPilot wasn't taken");
  return {};
}

Result<Pilot> Client::GetPilot(const Context& ctx) const {
  Pilot p;
  auto r = Call(ctx, "getPilot", OrderedJson::object(), [&](const OrderedJson& result) -> Result<void> {
    auto d = decodePilot(result);
    if (!d) return Fail(d.error());
    p = std::move(*d);
    return {};
  });
  if (!r) return Fail(r.error());
  return p;
}

Result<wiz::SystemConfig> Client::GetSystemConfig(const Context& ctx) const {
  wiz::SystemConfig c;
  auto r = Call(ctx, "getSystemConfig", OrderedJson::object(), [&](const OrderedJson& result) -> Result<void> {
    auto d = decodeSystemConfig(result);
    if (!d) return Fail(d.error());
    c = std::move(*d);
    return {};
  });
  if (!r) return Fail(r.error());
  return c;
}

}  // namespace brivanta::drivers::wiz
