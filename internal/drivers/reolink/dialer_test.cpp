#include "internal/drivers/reolink/dialer.h"

#include <gtest/gtest.h>

#include <thread>

#include "internal/drivers/reolink/testdata/camera.h"
#include "internal/reolink/testing/fake_udp_camera.h"

namespace brivanta::drivers::reolink {
namespace {

using namespace std::chrono_literals;
using platform::net::IP;
using testing::StreamCamera;

constexpr const char* kUID = "95270000ABCDEFGH";

IP ip(const char* s) { return *IP::Parse(s); }

// Serves the byte stream of the fake battery camera's first connection to
// the protocol fake, as soon as a client connected.
class udpCamera {
 public:
  explicit udpCamera(rl::testing::FakeUDPOptions o, std::string serial = "SERIAL1")
      : serial_(std::move(serial)), udp_(std::move(o)) {
    (void)tasks_.Go("fake udp camera serve", [this] {
      while (!stop_) {
        if (auto s = udp_.TakeStream()) {
          camServe(std::move(s));
          return;
        }
        (void)udp_.WaitFor([](const auto& k) { return k.connects > 0; });
        std::this_thread::yield();
      }
    });
  }
  ~udpCamera() {
    stop_ = true;
    tasks_.Wait();
  }

 private:
  void camServe(std::unique_ptr<platform::Stream> s) { proto_.Serve(std::move(s)); }

  const std::string serial_;
  rl::testing::FakeUDPCamera udp_;
  rl::testing::FakeCamera proto_{{}, [this](rl::testing::Session& s, const rl::testing::Request& r) {
                                   // The version answers as the stream camera's does.
                                   if (r.msg.cmd == 80) {
                                     s.Send(80, r.msg.id, 200,
                                            fmt::format("{}<body><DevInfo><serialNumber>{}</serialNumber></DevInfo>"
                                                        "</body>\n",
                                                        testing::kXML, serial_));
                                   }
                                 }};
  std::atomic<bool> stop_{false};
  platform::TaskGroup tasks_;
};

// Over TCP: port 9000 of the saved address (here the fake's port), signed
// in as "admin"; a refused sign-in is returned and the transport closed.
TEST(ReolinkNetDialer, TCPSignsIn) {
  StreamCamera cam(testing::CameraOptions{});
  auto good = detail::netDialer(Camera{.Addr = ip("127.0.0.1"), .Password = testing::kPassword}, {},
                                {.tcpPort = cam.Port()});
  auto c = good(platform::Context::Background());
  ASSERT_TRUE(c) << c.error().Text();
  auto v = (*c)->Version();
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(v->Serial, "SERIAL1");
  signOff(std::move(*c));

  auto bad = detail::netDialer(Camera{.Addr = ip("127.0.0.1"), .Password = "wrong-pass1"}, {},
                               {.tcpPort = cam.Port()});
  auto refused = bad(platform::Context::Background());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(platform::Is(refused.error(), rl::ErrRefused)) << refused.error().Text();
}

struct moves {
  std::mutex mu;
  std::vector<IP> seen;
  Accessory::AddrFunc func() {
    return [this](const IP& a) {
      std::lock_guard lk(mu);
      seen.push_back(a);
    };
  }
  std::vector<IP> get() {
    std::lock_guard lk(mu);
    return seen;
  }
};

// A battery camera answering at its saved address: no search, no callback.
TEST(ReolinkNetDialer, BatteryCameraAtItsAddress) {
  udpCamera cam({.ip = ip("127.38.0.2")});
  moves m;
  auto d = detail::netDialer(Camera{.UID = kUID, .Addr = ip("127.38.0.2"), .Password = testing::kPassword},
                             m.func(), {});
  auto c = d(platform::Context::Background());
  ASSERT_TRUE(c) << c.error().Text();
  signOff(std::move(*c));
  EXPECT_TRUE(m.get().empty());
}

// Not at its saved address: the search finds it on the home network. Its
// new address is taken, and the callback told, only when the camera there
// reports the saved serial (or the UID); anything else is turned down and
// the saved address stays.
TEST(ReolinkNetDialer, MovedBatteryCameraIsTakenOnlyWhenItIsTheSavedOne) {
  const auto oldNets = homeNets;
  homeNets = [] { return platform::Result<std::vector<platform::net::IfAddr>>({{ip("127.38.1.23"), 24}}); };
  struct Case {
    const char* name;
    std::string savedSerial;
    std::string reported;
    bool taken;
  };
  const Case cases[] = {
      {"the saved serial", "SERIAL1", "SERIAL1", true},
      {"the saved serial in other case", "serial1", "SERIAL1", true},
      {"the UID as serial, none saved", "", kUID, true},
      {"another serial", "SERIAL1", "SERIAL2", false},
      {"no serial reported", "SERIAL1", "", false},
      {"nothing to compare with", "", "SERIAL2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake listens on the broadcast address and answers from .9.
    udpCamera cam({.ip = ip("127.38.1.255"), .replyFrom = ip("127.38.1.9")}, c.reported);
    moves m;
    // The saved address answers nothing; the direct attempt gives up soon.
    auto d = detail::netDialer(
        Camera{.UID = kUID, .Addr = ip("127.38.1.7"), .Serial = c.savedSerial, .Password = testing::kPassword},
        m.func(), {.direct = 200ms});
    auto conn = d(platform::Context::Background());
    if (c.taken) {
      ASSERT_TRUE(conn) << conn.error().Text();
      signOff(std::move(*conn));
      EXPECT_EQ(m.get(), std::vector<IP>{ip("127.38.1.9")});
    } else {
      ASSERT_FALSE(conn);
      EXPECT_EQ(conn.error().Text(),
                "reolink: the camera answering for UID 95270000ABCDEFGH at 127.38.1.9 isn't this camera");
      EXPECT_TRUE(m.get().empty());
    }
  }
  // Found again where it was last found: no second call.
  {
    moves m;
    auto d = detail::netDialer(
        Camera{.UID = kUID, .Addr = ip("127.38.1.7"), .Serial = "SERIAL1", .Password = testing::kPassword}, m.func(),
        {.direct = 200ms});
    for (int i = 0; i < 2; ++i) {
      udpCamera cam({.ip = ip("127.38.1.255"), .replyFrom = ip("127.38.1.9")});
      auto conn = d(platform::Context::Background());
      ASSERT_TRUE(conn) << conn.error().Text();
      signOff(std::move(*conn));
    }
    EXPECT_EQ(m.get(), std::vector<IP>{ip("127.38.1.9")});
  }
  homeNets = oldNets;
}

}  // namespace
}  // namespace brivanta::drivers::reolink
