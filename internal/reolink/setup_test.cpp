/*
 * Drives camera setup, probing, watching and alarm reading against fakes on loopback, and checks
 * the Wi-Fi code text by itself. The binary protocol, the web API and the UDP transport each have
 * a fake that records what it was asked, so the tests check the order and number of requests as
 * well as the results. A Setup's hooks steer connections meant for 10.1.2.x to those fakes, which
 * is why a fake must be listening before the rig is given its port. The fakes answer on tasks of
 * their own, so the records they share with a test are kept under locks or in atomics. Where a
 * test waits on time, the wait is recorded or a hand-driven clock is used, so long waits cost
 * nothing.
 */
#include "internal/reolink/setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "internal/qr/code.h"
#include "internal/qr/png.h"
#include "internal/reolink/api.h"
#include "internal/reolink/errors.h"
#include "internal/reolink/testing/fake_camera.h"
#include "internal/reolink/testing/fake_udp_camera.h"
#include "internal/reolink/testing/media_packets.h"
#include "platform/http/test_server.h"
#include "platform/net/tcp.h"
#include "platform/net/udp.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/shell.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::reolink {
namespace {

using platform::http::ServerRequest;
using platform::http::ServerResponse;
using platform::http::testing::TestServer;
using platform::net::IP;
using testing::FakeCamera;
using testing::Session;

// Shared by all tests and never cancelled; a test that needs to cancel derives its own context
// from it.
const platform::Context background = platform::Context::Background();
constexpr std::string_view kSetupXML = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
// Has to satisfy the password rule itself (8 to 31 plain characters; this is 12). The battery test
// looks for these same characters spelled out in a request's payload, so a change here needs one
// there too.
constexpr const char* kNewPassword = "secret-pass1";

// The address the user typed: a private one, which the tests' hooks steer
// onto the loopback fakes.
IP camIP() { return *IP::Parse("10.1.2.3"); }

// A camera's binary protocol on loopback: its version, its ports, its
// alarms, its live view and its pictures as the test sets them.
struct BinaryCamera {
  // Guards ports and portStatus, which the camera's sessions use while the test thread may be
  // reading. The order of the fields matters: cam is declared last and so destroyed first, while
  // the lock, the list and the handler its sessions use still exist.
  std::mutex mu;
  std::vector<std::string> ports;  // the port documents' names, in order
  // Status given to each port change; anything but 200 plays a camera that refuses it. Set it
  // before an operation starts.
  std::uint16_t portStatus = 200;
  // Gets the requests that answer() doesn't handle itself, so commands 80 and 36 never arrive
  // here. Left empty, other commands get no reply at all.
  std::function<void(Session&, const testing::Request&)> other;
  FakeCamera cam;

  explicit BinaryCamera(testing::FakeOptions opts)
      : cam(std::move(opts), [this](Session& s, const testing::Request& r) { answer(s, r); }) {}

  void answer(Session& s, const testing::Request& r) {
    // The version document. Its values differ from those WebCamera gives for model, serial and
    // name, so a test can tell which of the two sources a result came from.
    if (r.msg.cmd == 80) {
      s.Send(80, r.msg.id, 200,
             std::string(kSetupXML) +
                 "<body>\n<DevInfo version=\"1.1\">\n<type>RLC-510A</type>\n<name>Porch</name>\n"
                 "<serialNumber>0042</serialNumber>\n<firmwareVersion>v3.1.0</firmwareVersion>\n</DevInfo>\n</body>\n");
      return;
    }
    if (r.msg.cmd == 36) {
      std::uint16_t st;
      {
        std::lock_guard lk(mu);
        // Cuts the port's name out of the document. The searched text is 8 characters long, so in
        // "<body>\n<HttpsPort" found at 0 the name starts at 8, "Port" is found at 13, and 13 - 0
        // - 8 = 5 characters give "Https".
        const auto lt = r.payload.find("<body>\n<");
        ports.push_back(r.payload.substr(lt + 8, r.payload.find("Port", lt) - lt - 8));
        st = portStatus;
      }
      // Sent after the lock is released, so a slow send can't hold up a test that calls Ports().
      s.Send(36, r.msg.id, st, "");
      return;
    }
    if (other) other(s, r);
  }
  // Returns a copy, so the caller can compare it without holding the lock.
  std::vector<std::string> Ports() {
    std::lock_guard lk(mu);
    return ports;
  }
};

// Dials every address to the loopback camera and remembers what was asked.
struct Steer {
  std::mutex mu;
  std::vector<std::string> asked;
  // Loopback port of the binary camera; 0 means there is none, and each dial is then refused.
  std::uint16_t port = 0;

  onboard::Dialer Dialer() {
    return [this](const platform::Context& ctx, std::string_view addr)
               -> platform::Result<std::unique_ptr<platform::net::Conn>> {
      {
        // The address is noted before the dial is tried or refused, so Asked() also counts
        // attempts that failed. The returned function keeps a pointer to this Steer, which must
        // outlive the Setup's use of it.
        std::lock_guard lk(mu);
        asked.emplace_back(addr);
      }
      // A fixed text in place of the system's own, so tests can compare the whole error message.
      if (port == 0) return platform::Fail(platform::Error("connect: connection refused"));
      return platform::net::DialTCP(ctx, "127.0.0.1", port);
    };
  }
  std::vector<std::string> Asked() {
    std::lock_guard lk(mu);
    return asked;
  }
};

// Relays loopback connections to a port that may change between
// connections, or hangs up on them when it is 0: a camera whose HTTPS
// certificate changes in the middle of a setup, or one that takes
// connections and says nothing.
class Relay {
 public:
  explicit Relay(std::uint16_t to) : to_(to) {
    // Port 0 lets the system pick a free port, which Port() then reports. The accept task starts
    // only once the listener exists, because accept() uses it straight away.
    listener_ = std::move(*platform::net::ListenTCP(*platform::net::Addr::Parse("127.0.0.1:0")));
    (void)tasks_.Go("relay accept", [this] { accept(); }, [this] { (void)listener_->Close(); });
  }
  ~Relay() {
    // Cancel comes before Wait: the tasks sit in blocking accepts and reads, and it is the closing
    // done by their stop functions that gets them out.
    tasks_.Cancel();
    tasks_.Wait();
  }
  [[nodiscard]] std::uint16_t Port() const { return listener_->Addr().port; }
  // Affects connections accepted from now on. Those already running keep the target that was read
  // when they were accepted.
  void Retarget(std::uint16_t to) { to_ = to; }
  [[nodiscard]] int Accepted() const { return accepted_.load(); }

 private:
  using Shared = std::shared_ptr<platform::net::Conn>;
  // Copies one direction until a read or write fails, then passes the end on with CloseWrite. Only
  // the writing half is closed, so an answer still on its way in the other direction can finish.
  static void pump(platform::net::Conn& from, platform::net::Conn& to) {
    std::uint8_t buf[16384];
    for (;;) {
      auto n = from.Read(background, buf);
      if (!n || !to.Write(background, std::span<const std::uint8_t>(buf, *n))) break;
    }
    (void)to.CloseWrite();
  }
  void accept() {
    for (;;) {
      auto c = listener_->Accept(background);
      if (!c) return;
      // Counted before the target is looked at, so connections that are hung up on count as well;
      // the test of the web API passes relies on that.
      ++accepted_;
      Shared in = std::move(*c);
      // Read once for each connection, so a Retarget in between can't make the check for 0 and the
      // dial disagree.
      const std::uint16_t to = to_.load();
      auto out = to == 0 ? platform::Result<std::unique_ptr<platform::net::Conn>>(platform::Fail("hang up"))
                         : platform::net::DialTCP(background, "127.0.0.1", to);
      if (!out) {
        (void)in->Close();
        continue;
      }
      Shared o = std::move(*out);
      // Both directions share the two connections through shared pointers, and either task's stop
      // closes both ends, so neither pump is left waiting on a peer that is gone.
      auto stop = [in, o] {
        (void)in->Close();
        (void)o->Close();
      };
      (void)tasks_.Go("relay up", [in, o] { pump(*in, *o); }, stop);
      (void)tasks_.Go("relay down", [in, o] { pump(*o, *in); }, stop);
    }
  }

  std::atomic<std::uint16_t> to_;
  std::atomic<int> accepted_{0};
  std::unique_ptr<platform::net::Listener> listener_;
  platform::TaskGroup tasks_;
};

ServerResponse apiJSON(const std::string& s) {
  ServerResponse r = ServerResponse::Text(200, s);
  r.SetHeader("Content-Type", "application/json");
  return r;
}

// A camera's web API, over HTTPS or HTTP, with a password of its own.
struct WebCamera {
  // Guards the camera's state while a request is answered. srv is declared last, so the server is
  // destroyed before the password, the records and the hook its handler uses.
  std::mutex mu;
  std::string password;
  int devWifi = 1;
  std::string activeLink = "LAN";
  int loginStatus = 200;  // another status answers every sign-in with it
  std::function<void()> answered;  // after each answer, before it is sent
  std::vector<std::string> cmds;
  std::vector<nlohmann::json> params;
  std::unique_ptr<TestServer> srv;

  WebCamera(std::string pw, bool tls) : password(std::move(pw)) {
    srv = TestServer::Start(
        [this](const ServerRequest& r) {
          // answer() has released the lock by the time answered runs, so the hook may call Cmds()
          // or Password() without a deadlock. It also runs before the response leaves, so what it
          // changes is in place before the client can send its next request.
          ServerResponse resp = answer(r);
          if (answered) answered();
          return resp;
        },
        {.tls = tls});
  }
  ServerResponse answer(const ServerRequest& r) {
    // With exceptions turned off, a body that isn't JSON comes back as a discarded value, which
    // the check below turns into a 400.
    const auto body = nlohmann::json::parse(r.body, nullptr, false);
    const std::string cmd = r.Query("cmd");
    if (body.is_discarded() || !body.is_array() || body.empty()) return ServerResponse::Text(400, "bad request");
    const nlohmann::json& p = body[0]["param"];
    std::lock_guard lk(mu);
    // Recorded before the sign-in or the token is checked, so Cmds() also lists refused requests.
    cmds.push_back(cmd);
    params.push_back(p);
    if (cmd == "Login") {
      if (loginStatus != 200) return ServerResponse::Text(loginStatus, "");
      if (p["User"]["password"] != password) {
        return apiJSON(R"([{"cmd":"Login","code":1,"error":{"detail":"login failed","rspCode":-7}}])");
      }
      return apiJSON(R"([{"cmd":"Login","code":0,"value":{"Token":{"name":"tok-1"}}}])");
    }
    // The token is fixed and stays good after a password change. A second Login after ModifyUser
    // is therefore the setup's own step and not something this fake forces.
    if (r.Query("token") != "tok-1") return apiJSON(R"([{"cmd":"x","code":1}])");
    if (cmd == "ModifyUser") {
      // The old password has to match, and from here on only the new one signs in. That lets
      // Password() show what the camera really ended up with.
      if (p["User"]["oldPassword"] != password) return apiJSON(R"([{"cmd":"ModifyUser","code":1}])");
      password = p["User"]["newPassword"];
      return apiJSON(R"([{"cmd":"ModifyUser","code":0}])");
    }
    if (cmd == "GetDevInfo") {
      // The name is empty on purpose: a result must then keep the name from the binary protocol's
      // version document. No firmware is given here either.
      return apiJSON(R"([{"cmd":"GetDevInfo","code":0,"value":{"DevInfo":{"model":"RLC-510WA","name":"","serial":"S-77","wifi":)" +
                     std::to_string(devWifi) + "}}}]");
    }
    if (cmd == "GetLocalLink") {
      // The MAC is in upper case so that a test can see it turned into lower case.
      return apiJSON(R"([{"cmd":"GetLocalLink","code":0,"value":{"LocalLink":{"mac":"EC:71:DB:0A:0B:0C","activeLink":")" +
                     activeLink + "\"}}}]");
    }
    if (cmd == "SetWifi" || cmd == "Logout") return apiJSON("[{\"cmd\":\"" + cmd + "\",\"code\":0}]");
    return ServerResponse::Text(500, "");
  }
  std::vector<std::string> Cmds() {
    std::lock_guard lk(mu);
    return cmds;
  }
  std::string Password() {
    std::lock_guard lk(mu);
    return password;
  }
};

// A Setup whose every connection to 10.1.2.3 lands on loopback: the binary
// protocol through Dial, the web API's ports 443 and 80 through the client's
// fixed routes; waits are recorded, not waited.
struct Rig {
  // The Dial and Sleep hooks point back into this Rig, so it has to stay where it was built for as
  // long as s is used.
  Steer steer;
  std::vector<std::chrono::steady_clock::duration> slept;
  Setup s;

  // A web port of 0 is for tests that end before the web API is reached. Use closedPort() for a
  // scheme that refuses connections and Relay(0) for one that accepts and then hangs up.
  Rig(std::uint16_t binaryPort, std::uint16_t httpsPort, std::uint16_t httpPort) {
    steer.port = binaryPort;
    s.Dial = steer.Dialer();
    platform::http::ClientOptions http;
    http.timeout = std::chrono::seconds(20);
    http.proxy = platform::http::Proxy::kNone;
    http.connect_to = {"10.1.2.3:443:127.0.0.1:" + std::to_string(httpsPort),
                       "10.1.2.3:80:127.0.0.1:" + std::to_string(httpPort)};
    s.HTTP = http;
    s.Sleep = [this](const platform::Context&, std::chrono::steady_clock::duration d) -> platform::Result<void> {
      slept.push_back(d);
      return {};
    };
  }
};

// A port on loopback where nothing listens.
std::uint16_t closedPort() {
  // The system picks a number that is free at the moment; once the listener is closed, a
  // connection to it is refused at once.
  auto l = platform::net::ListenTCP(*platform::net::Addr::Parse("127.0.0.1:0"));
  const std::uint16_t p = (*l)->Addr().port;
  (void)(*l)->Close();
  return p;
}

// A refused password is a result here and not an error: f has a value in every case, and State
// tells them apart. The details come from the version document, which is read only after a
// sign-in, so they stay empty in the last three cases.
TEST(ReolinkSetupProbe, PasswordStates) {
  struct Case {
    const char* name;
    std::string cameraPassword;
    bool cloudOnly;
    std::string given;
    State want;
    std::size_t dials;  // one connection per password tried
    bool version;
  };
  const Case cases[] = {
      {"factory fresh, nothing given", "", false, "", State::kNoPassword, 1, true},
      {"still empty: the empty password goes first and wins", "", false, "given-pass1", State::kNoPassword, 1, true},
      {"the given password works", "given-pass1", false, "given-pass1", State::kPasswordWorked, 2, true},
      {"a password neither empty nor given", "other-pass9", false, "given-pass1", State::kHasPassword, 2, false},
      {"a password and nothing given", "other-pass9", false, "", State::kHasPassword, 1, false},
      {"a cloud account only", "", true, "", State::kAccountOnly, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BinaryCamera cam({.password = c.cameraPassword, .cloudOnly = c.cloudOnly});
    Rig rig(cam.cam.Port(), 0, 0);
    auto f = rig.s.Probe(background, camIP(), c.given);
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    EXPECT_EQ(f->State, c.want);
    EXPECT_EQ(f->Addr, camIP());
    // Builds the expected list by repetition: with dials 2 it is the same address twice, once for
    // the empty password and once for the given one.
    EXPECT_EQ(rig.steer.Asked(), std::vector<std::string>(c.dials, "10.1.2.3:9000"));
    EXPECT_EQ(f->Name, c.version ? "Porch" : "");
    EXPECT_EQ(f->Model, c.version ? "RLC-510A" : "");
    EXPECT_EQ(f->Serial, c.version ? "0042" : "");
    EXPECT_EQ(f->Firmware, c.version ? "v3.1.0" : "");
  }
}

// The dial hook's error must come through with its prefix, and both UDP entry points must refuse a
// malformed UID with the same text.
TEST(ReolinkSetupProbe, UnreachableAndBadUID) {
  Rig rig(0, 0, 0);
  int sockets = 0;
  rig.s.ListenUDP = [&]() -> platform::Result<std::unique_ptr<platform::net::PacketConn>> {
    // Counts calls to the hook, so the 0 at the end proves that the UID is checked before a socket
    // is asked for.
    ++sockets;
    return platform::Fail(platform::Error("no socket"));
  };
  auto f = rig.s.Probe(background, camIP(), "");
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().Text(), "reolink: can't reach the camera: connect: connection refused");
  // A UID that can't be one is refused before any socket is opened.
  auto u = rig.s.ProbeUDP(background, camIP(), "short", "");
  ASSERT_FALSE(u.has_value());
  auto v = rig.s.FindUDP(background, "short", {}, "");
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(u.error().Text(), v.error().Text());
  EXPECT_EQ(sockets, 0);
}

TEST(ReolinkSetupRun, RefusedBeforeAnyConnection) {
  struct Case {
    const char* name;
    const char* addr;
    std::string password;
    std::string err;
  };
  const Case cases[] = {
      {"public address", "8.8.8.8", kNewPassword, "reolink: choose a camera on the home network"},
      {"public IPv6", "2001:db8::1", kNewPassword, "reolink: choose a camera on the home network"},
      {"loopback", "127.0.0.1", kNewPassword, "reolink: choose a camera on the home network"},
      {"multicast", "224.0.0.251", kNewPassword, "reolink: choose a camera on the home network"},
      {"172.32 is outside 172.16/12", "172.32.0.1", kNewPassword, "reolink: choose a camera on the home network"},
      {"7 bytes", "192.168.1.20", "abcdefg", "the camera's password needs 8 to 31 letters, numbers or symbols"},
      {"a space", "192.168.1.20", "secret pass1",
       "the camera's password can only have plain letters, numbers and symbols, no spaces"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(0, 0, 0);
    auto r = rig.s.Run(background, *IP::Parse(c.addr), c.password, "", "");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.err);
    // Checked before RunUDP is called, so an empty list here speaks for Run alone.
    EXPECT_TRUE(rig.steer.Asked().empty());
    auto u = rig.s.RunUDP(background, *IP::Parse(c.addr), "95270000ABCDEFGH", c.password);
    ASSERT_FALSE(u.has_value());
    EXPECT_EQ(u.error().Text(), c.err);
  }
}

TEST(ReolinkSetupRun, HomeAddressesGoOn) {
  // Private, link-local and IPv4-in-IPv6 addresses pass the home test and
  // reach the dialler (which here finds nothing).
  for (const char* a : {"169.254.10.20", "10.0.0.9", "172.16.5.5", "192.168.1.20", "::ffff:192.168.1.20",
                        "fd00::5", "fe80::1"}) {
    SCOPED_TRACE(a);
    Rig rig(0, 0, 0);
    auto r = rig.s.Run(background, *IP::Parse(a), kNewPassword, "", "");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "reolink: can't reach the camera: connect: connection refused");
    // One dial although Run has two passwords to try: a camera that can't be reached ends the
    // attempt, and only a refused password leads to the next one.
    ASSERT_EQ(rig.steer.Asked().size(), 1u);
    const IP ip = *IP::Parse(a);
    // An IPv6 address needs brackets, or its own colons would run into the port's: fe80::1 becomes
    // [fe80::1]:9000.
    EXPECT_EQ(rig.steer.Asked()[0], (ip.Is6() ? "[" + ip.String() + "]" : ip.String()) + ":9000");
  }
}

TEST(ReolinkSetupRun, NewCameraOverHTTPS) {
  BinaryCamera cam({.password = ""});
  WebCamera web("", true);
  // A working plain HTTP camera stands ready so that the empty command list at the end means Run
  // chose not to use it, not that it couldn't.
  WebCamera plain("", false);
  Rig rig(cam.cam.Port(), static_cast<std::uint16_t>(web.srv->Port()), static_cast<std::uint16_t>(plain.srv->Port()));
  auto r = rig.s.Run(background, camIP(), kNewPassword, "Home net", "wifi-secret");
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->Addr, camIP());
  EXPECT_EQ(r->Scheme, "https");
  EXPECT_EQ(r->Name, "Porch");  // the web API's is empty: the version's stays
  // Model and serial come from the web API, which overrides the version document's RLC-510A and
  // 0042; the firmware is known only from that document.
  EXPECT_EQ(r->Model, "RLC-510WA");
  EXPECT_EQ(r->Serial, "S-77");
  EXPECT_EQ(r->Firmware, "v3.1.0");
  EXPECT_EQ(r->MAC, "ec:71:db:0a:0b:0c");
  EXPECT_TRUE(r->HasWiFi);
  EXPECT_FALSE(r->OnWiFi);
  EXPECT_TRUE(r->WiFiSet);
  EXPECT_EQ(rig.steer.Asked(), std::vector<std::string>{"10.1.2.3:9000"});
  EXPECT_EQ(cam.Ports(), (std::vector<std::string>{"Https", "Http", "Rtsp", "Onvif"}));
  // The first Login uses the empty password and the second the new one. Reading the camera and
  // handing it the Wi-Fi come after the change, and Logout comes last.
  EXPECT_EQ(web.Cmds(), (std::vector<std::string>{"Login", "ModifyUser", "Login", "GetDevInfo", "GetLocalLink",
                                                  "SetWifi", "Logout"}));
  EXPECT_EQ(web.Password(), kNewPassword);
  EXPECT_TRUE(plain.Cmds().empty());
  EXPECT_TRUE(rig.slept.empty());
}

// When the new password already works there is nothing to change, so ModifyUser and the second
// Login drop out while the reading and the Wi-Fi step remain.
TEST(ReolinkSetupRun, SamePasswordSkipsTheChange) {
  BinaryCamera cam({.password = kNewPassword});
  WebCamera web(kNewPassword, true);
  Rig rig(cam.cam.Port(), static_cast<std::uint16_t>(web.srv->Port()), closedPort());
  auto r = rig.s.Run(background, camIP(), kNewPassword, "Home net", "wifi-secret");
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // The empty password first, refused, then the new one on a new connection.
  EXPECT_EQ(rig.steer.Asked().size(), 2u);
  EXPECT_EQ(web.Cmds(), (std::vector<std::string>{"Login", "GetDevInfo", "GetLocalLink", "SetWifi", "Logout"}));
}

// Each case breaks just one condition for SetWifi: a name to give, a link that isn't Wi-Fi yet,
// and a radio. Run must still succeed.
TEST(ReolinkSetupRun, WiFiOnlyForACabledCameraWithARadio) {
  struct Case {
    const char* name;
    std::string ssid;
    int wifi;
    std::string link;
    bool onWiFi;
  };
  const Case cases[] = {
      {"no Wi-Fi name", "", 1, "LAN", false},
      {"already on Wi-Fi", "Home net", 1, "Wifi", true},
      {"no radio", "Home net", 0, "LAN", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BinaryCamera cam({.password = ""});
    WebCamera web("", true);
    web.devWifi = c.wifi;
    web.activeLink = c.link;
    Rig rig(cam.cam.Port(), static_cast<std::uint16_t>(web.srv->Port()), closedPort());
    auto r = rig.s.Run(background, camIP(), kNewPassword, c.ssid, "wifi-secret");
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_FALSE(r->WiFiSet);
    EXPECT_EQ(r->OnWiFi, c.onWiFi);
    EXPECT_EQ(r->HasWiFi, c.wifi == 1);
    for (const std::string& cmd : web.Cmds()) EXPECT_NE(cmd, "SetWifi");
  }
}

// The first refused port ends the run: only Https is asked for, and the web API isn't tried, which
// is why Scheme is still empty in the Camera that comes with the error.
TEST(ReolinkSetupRun, PortRefusedSignsOut) {
  BinaryCamera cam({.password = ""});
  cam.portStatus = 400;
  Rig rig(cam.cam.Port(), closedPort(), closedPort());
  auto r = rig.s.Run(background, camIP(), kNewPassword, "", "");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "reolink: turning on Https: reolink: command 36: camera said 400");
  EXPECT_EQ(cam.Ports(), std::vector<std::string>{"Https"});
  // What was learned so far comes with the error.
  const Camera* got = platform::As<Camera>(r.error());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->Model, "RLC-510A");
  EXPECT_EQ(got->Scheme, "");
}

TEST(ReolinkSetupRun, WebAPIPasses) {
  // Neither scheme ever answers: 8 passes of https then http, 2 s between.
  {
    BinaryCamera cam({.password = ""});
    Relay https(0), http(0);
    Rig rig(cam.cam.Port(), https.Port(), http.Port());
    auto r = rig.s.Run(background, camIP(), kNewPassword, "", "");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text().rfind("reolink: the camera's web API: reolink: Login: couldn't reach the camera", 0),
              0u)
        << r.error().Text();
    EXPECT_EQ(https.Accepted(), 8);
    EXPECT_EQ(http.Accepted(), 8);
    // 8 passes have 7 gaps between them. The Sleep hook records the 2 s waits, 14 s in all,
    // instead of waiting them out.
    EXPECT_EQ(rig.slept, std::vector<std::chrono::steady_clock::duration>(7, std::chrono::seconds(2)));
  }
  // Refused on the pass's last attempt (http): the first pass is the last.
  {
    BinaryCamera cam({.password = ""});
    Relay https(0);
    WebCamera plain("something-else", false);
    Rig rig(cam.cam.Port(), https.Port(), static_cast<std::uint16_t>(plain.srv->Port()));
    auto r = rig.s.Run(background, camIP(), kNewPassword, "", "");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(platform::Is(r.error(), ErrRefused));
    EXPECT_EQ(r.error().Text(), "reolink: the camera's web API: reolink: the camera refused the password");
    EXPECT_EQ(https.Accepted(), 1);
    EXPECT_EQ(plain.Cmds(), std::vector<std::string>{"Login"});
    EXPECT_TRUE(rig.slept.empty());
  }
  // HTTPS never answered: plain HTTP carries the setup.
  {
    BinaryCamera cam({.password = ""});
    WebCamera plain("", false);
    Rig rig(cam.cam.Port(), closedPort(), static_cast<std::uint16_t>(plain.srv->Port()));
    auto r = rig.s.Run(background, camIP(), kNewPassword, "", "");
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->Scheme, "http");
    EXPECT_EQ(plain.Password(), kNewPassword);
  }
}

// Differs from a scheme that hangs up: a 500 is still an answer over HTTPS, so it rules out plain
// HTTP while the passes go on. Hence 8 sign-ins on one server and none on the other.
TEST(ReolinkSetupRun, NoPlainHTTPOnceHTTPSAnswered) {
  // HTTPS answers, if only with a server error: the passwords never go over
  // plain HTTP, in that pass or any later one.
  BinaryCamera cam({.password = ""});
  WebCamera web("", true);
  web.loginStatus = 500;
  WebCamera plain("", false);
  Rig rig(cam.cam.Port(), static_cast<std::uint16_t>(web.srv->Port()), static_cast<std::uint16_t>(plain.srv->Port()));
  auto r = rig.s.Run(background, camIP(), kNewPassword, "", "");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "reolink: the camera's web API: reolink: Login: HTTP 500");
  EXPECT_EQ(web.Cmds(), std::vector<std::string>(8, "Login"));
  EXPECT_TRUE(plain.Cmds().empty());
  EXPECT_EQ(rig.slept.size(), 7u);
}

TEST(ReolinkSetupRun, CertificatePinnedAfterTheFirst) {
  // The camera's HTTPS answers the sign-in; then another server with another
  // certificate takes its place. The new password never reaches it, nor
  // plain HTTP.
  BinaryCamera cam({.password = ""});
  WebCamera real("", true);
  WebCamera impostor("", true);
  WebCamera plain("", false);
  Relay https(static_cast<std::uint16_t>(real.srv->Port()));
  // Runs after the sign-in has been answered but before the answer is sent, so the next connection
  // is certain to meet the other server. Doing it again after a later answer would change nothing.
  real.answered = [&] { https.Retarget(static_cast<std::uint16_t>(impostor.srv->Port())); };
  Rig rig(cam.cam.Port(), https.Port(), static_cast<std::uint16_t>(plain.srv->Port()));
  auto r = rig.s.Run(background, camIP(), kNewPassword, "Home net", "wifi-secret");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "reolink: setting the password: reolink: ModifyUser: couldn't reach the camera");
  EXPECT_EQ(real.Cmds(), std::vector<std::string>{"Login"});
  // Empty because the certificate is compared during the TLS handshake, before a request with a
  // password in it could be sent.
  EXPECT_TRUE(impostor.Cmds().empty());
  EXPECT_TRUE(plain.Cmds().empty());
  const Camera* got = platform::As<Camera>(r.error());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->Scheme, "https");
}

constexpr std::string_view kSetupUID = "95270000ABCDEFGH";

// A socket that takes the home network 10.1.2.0/24 to 127.37.<n>.0/24 on
// loopback, both ways.
class HomeToLoopback final : public platform::net::PacketConn {
 public:
  HomeToLoopback(std::unique_ptr<platform::net::UDPConn> s, std::uint8_t n) : s_(std::move(s)), n_(n) {}
  platform::Result<platform::net::Datagram> ReadFrom(const platform::Context& ctx, std::span<std::uint8_t> buf,
                                                     platform::net::Deadline deadline) override {
    // Senders are mapped back to their 10.1.2.x address, so the setup sees and reports only home
    // addresses.
    auto d = s_->ReadFrom(ctx, buf, deadline);
    if (d) d->from.ip = move(d->from.ip, {127, 37, n_}, {10, 1, 2});
    return d;
  }
  platform::Result<void> WriteTo(const platform::Context& ctx, std::span<const std::uint8_t> data,
                                 const platform::net::Addr& to, platform::net::Deadline deadline) override {
    return s_->WriteTo(ctx, data, {move(to.ip, {10, 1, 2}, {127, 37, n_}), to.port}, deadline);
  }
  platform::Result<void> Close() override { return s_->Close(); }
  platform::net::Addr LocalAddr() const override { return s_->LocalAddr(); }

 private:
  static IP move(const IP& ip, std::array<std::uint8_t, 3> from, std::array<std::uint8_t, 3> to) {
    const auto b = ip.Bytes();
    if (!ip.Is4() || !std::equal(from.begin(), from.end(), b.begin())) return ip;
    return IP::V4(to[0], to[1], to[2], b[3]);
  }
  std::unique_ptr<platform::net::UDPConn> s_;
  const std::uint8_t n_;
};

// Battery cameras at 10.1.2.x: every UDP transport the setup opens meets a
// fresh fake UDP side of its own on loopback, whose stream the binary camera
// that plan picks for it serves.
struct BatteryRig {
  struct Side {
    std::uint8_t host = 3;                   // where the UDP side listens, in 10.1.2.0/24
    std::optional<std::uint8_t> replyFrom;   // answers from another host
    // Not owned, and must be set: the hook below uses it without a check.
    BinaryCamera* cam = nullptr;
  };
  // Must be set before the first operation, as each new transport asks it which camera to meet.
  // Returning another camera for a later number is how a test plays a camera that has changed in
  // between.
  std::function<Side(int transport)> plan;  // transport counts from 1
  std::mutex mu;
  std::vector<std::unique_ptr<testing::FakeUDPCamera>> sides;
  Setup s;

  BatteryRig() {
    s.ListenUDP = [this]() -> platform::Result<std::unique_ptr<platform::net::PacketConn>> {
      std::lock_guard lk(mu);
      // The count before the new side is added, plus 1, so the first transport is 1 and uses
      // 127.37.1.x. The lock is held until the side is stored, so two transports can't get the
      // same number.
      const auto n = static_cast<std::uint8_t>(sides.size() + 1);
      const Side side = plan(n);
      testing::FakeUDPOptions o{.ip = IP::V4(127, 37, n, side.host)};
      if (side.replyFrom) o.replyFrom = IP::V4(127, 37, n, *side.replyFrom);
      sides.push_back(std::make_unique<testing::FakeUDPCamera>(o));
      // The stream of the fake UDP side is served by the binary camera, so the sign-in and the
      // commands behave as they do over TCP.
      side.cam->cam.Serve(sides.back()->TakeStream());
      auto sock = platform::net::UDPConn::Listen(platform::net::Addr{IP::V4(127, 0, 0, 1), 0});
      if (!sock) return platform::Fail(sock.error());
      return std::unique_ptr<platform::net::PacketConn>(std::make_unique<HomeToLoopback>(std::move(*sock), n));
    };
  }
  int Transports() {
    std::lock_guard lk(mu);
    return static_cast<int>(sides.size());
  }
};

// The UDP side of a transport: where it listens, and the camera behind it.
BatteryRig::Side sideOf(BinaryCamera& cam, std::uint8_t host = 3, std::optional<std::uint8_t> replyFrom = std::nullopt) {
  BatteryRig::Side side;
  side.host = host;
  side.replyFrom = replyFrom;
  side.cam = &cam;
  return side;
}

// The given camera's commands in order without one that doesn't matter to the test.
std::vector<std::uint32_t> commandsBut(const BinaryCamera& c, std::uint32_t skip) {
  std::vector<std::uint32_t> out;
  for (auto cmd : c.cam.Commands()) {
    if (cmd != skip) out.push_back(cmd);
  }
  return out;
}

// Two transports are expected: one on which the empty password signs in and the new one is set,
// and one on which the new password is tried out. No port commands are sent to a battery camera.
TEST(ReolinkSetupBattery, RunGivesThePassword) {
  BatteryRig rig;  // first: its UDP sides outlive the cameras that serve them
  std::uint16_t changeStatus = 200;
  BinaryCamera fresh({.password = ""});
  BinaryCamera changed({.password = kNewPassword});
  fresh.other = [&](Session& s, const testing::Request& r) {
    if (r.msg.cmd == 59) s.Send(59, r.msg.id, changeStatus, "");
  };
  // The fresh camera takes the new password: from the second transport on,
  // it is the camera with that password.
  rig.plan = [&](int n) { return sideOf(n == 1 ? fresh : changed); };
  auto r = rig.s.RunUDP(background, camIP(), kSetupUID, kNewPassword);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->Addr, camIP());
  EXPECT_TRUE(r->OnWiFi);
  EXPECT_EQ(r->Name, "Porch");
  EXPECT_EQ(r->Firmware, "v3.1.0");
  EXPECT_EQ(r->Scheme, "");
  EXPECT_EQ(rig.Transports(), 2);
  EXPECT_EQ(fresh.cam.Commands(), (std::vector<std::uint32_t>{80, 59}));
  const auto reqs = fresh.cam.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[1].payload.find("<userName>admin</userName>\n<password>secret-pass1</password>"), std::string::npos);
}

TEST(ReolinkSetupBattery, RunWithThePasswordAlreadySetOrRefused) {
  {
    BatteryRig rig;
    BinaryCamera cam({.password = kNewPassword});
    rig.plan = [&](int) { return sideOf(cam); };
    auto r = rig.s.RunUDP(background, camIP(), kSetupUID, kNewPassword);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(rig.Transports(), 2);  // the empty password, refused, then the new one
    // Apart from reading the version nothing is sent, so in particular no command 59 to set the
    // password again.
    EXPECT_EQ(commandsBut(cam, 80), std::vector<std::uint32_t>{});
  }
  {
    BatteryRig rig;
    BinaryCamera cam({.password = ""});
    cam.other = [&](Session& s, const testing::Request& r) {
      if (r.msg.cmd == 59) s.Send(59, r.msg.id, 401, "");
    };
    rig.plan = [&](int) { return sideOf(cam); };
    auto r = rig.s.RunUDP(background, camIP(), kSetupUID, kNewPassword);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "reolink: setting the password: reolink: the camera refused the password");
    EXPECT_TRUE(platform::Is(r.error(), ErrRefused));
    const Camera* got = platform::As<Camera>(r.error());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->Model, "RLC-510A");
    // After the refused change no second transport is opened to try the new password.
    EXPECT_EQ(rig.Transports(), 1);
  }
}

TEST(ReolinkSetupBattery, ProbeAndFind) {
  {
    BatteryRig rig;
    BinaryCamera cam({.password = ""});
    rig.plan = [&](int) { return sideOf(cam); };
    auto f = rig.s.ProbeUDP(background, camIP(), kSetupUID, "");
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    EXPECT_EQ(f->State, State::kNoPassword);
    EXPECT_EQ(f->Model, "RLC-510A");
  }
  // Found by its broadcast answer from 10.1.2.9: the empty password goes
  // over the transport that found it, the given one over a new transport to
  // where it answered from.
  {
    BatteryRig rig;
    BinaryCamera cam({.password = "given-pass1"});
    rig.plan = [&](int n) { return n == 1 ? sideOf(cam, 255, 9) : sideOf(cam, 9); };
    auto f = rig.s.FindUDP(background, kSetupUID, {{*IP::Parse("10.1.2.23"), 24}}, "given-pass1");
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    EXPECT_EQ(f->Addr, *IP::Parse("10.1.2.9"));
    EXPECT_EQ(f->State, State::kPasswordWorked);
    EXPECT_EQ(f->Name, "Porch");
    EXPECT_EQ(rig.Transports(), 2);
  }
}

// One alarm report, as the camera sends it unasked.
void sendMotion(Session& s) {
  // Message id 0, as it answers no request. The MD status is what the test expects to arrive as
  // Motion.
  s.Send(33, 0, 200,
         std::string(kSetupXML) +
             "<body>\n<AlarmEventList version=\"1.1\">\n<AlarmEvent version=\"1.1\">\n<channelId>0</channelId>\n"
             "<status>MD</status>\n</AlarmEvent>\n</AlarmEventList>\n</body>\n");
}

// The same watch is ended in two ways: by the clock reaching d, which is success, and by its
// context, which is an error.
TEST(ReolinkSetupAlarms, EndsAtDOrWithTheContext) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "reaches d");
    BinaryCamera cam({.password = kNewPassword});
    cam.other = [](Session& s, const testing::Request& r) {
      if (r.msg.cmd != 31) return;
      s.Send(31, r.msg.id, 200, "");
      // Sent straight after the reply to the subscription, so the test needs no timing of its own
      // to get an alarm.
      sendMotion(s);
    };
    platform::testing::FakeClock clock;
    Rig rig(cam.cam.Port(), 0, 0);
    rig.s.Clock = &clock;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Event> events;
    auto [ctx, stop] = platform::WithCancel(background);
    std::optional<platform::Result<void>> got;
    platform::TaskGroup tasks;
    (void)tasks.Go("watch alarms", [&] {
      got = rig.s.WatchAlarms(ctx, "", camIP(), kNewPassword, std::chrono::minutes(1), [&](const Event& e) {
        std::lock_guard lk(mu);
        events.push_back(e);
        cv.notify_all();
      });
    });
    {
      std::unique_lock lk(mu);
      // Both events must be in before the watch is ended, or it could stop before the alarm was
      // delivered. This wait is in real time; the fake clock stands still meanwhile.
      ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return events.size() >= 2; }));
    }
    if (cancel) {
      stop();
    } else {
      clock.Advance(std::chrono::minutes(1));
    }
    // The task writes got and events, so they are read without a lock only after it has finished.
    tasks.Wait();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->has_value(), !cancel) << (got->has_value() ? "" : got->error().Text());
    EXPECT_TRUE(events[0].Awake);
    EXPECT_TRUE(events[1].Motion);
  }
}

// The view's failure stays inside the result and doesn't stop the picture from being taken. Only
// the refused sign-in at the end makes Watch itself fail.
TEST(ReolinkSetupWatch, CountsTheViewAndTakesAPicture) {
  BinaryCamera cam({.password = kNewPassword});
  const Bytes jpeg = {0xFF, 0xD8, 1, 2, 3, 4, 5, 6, 7, 8};
  cam.other = [&](Session& s, const testing::Request& r) {
    if (r.msg.cmd == 3) {
      s.Send(3, r.msg.id, 200, std::string(kSetupXML) + "<body/>\n");
      // The stream opens with its size and rate, followed by a key frame of 100 bytes, another
      // frame of 40 and two sound packets. This gives Frames 2, KeyFrames 1 and Bytes 100 + 40 =
      // 140; sound isn't counted in Bytes.
      Bytes stream = testing::InfoPacket(640, 360, 15);
      for (const Bytes& p : {testing::FramePacket('0', "H264", Bytes(100, 1), 0, true),
                             testing::FramePacket('0', "H264", Bytes(40, 2), 0, false),
                             testing::AACPacket(Bytes{0xFF, 0xF1, 0x50, 0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
                             testing::AACPacket(Bytes(20, 3))}) {
        stream.insert(stream.end(), p.begin(), p.end());
      }
      s.Send(3, r.msg.id, 0, "", s.Encrypt(stream));
      // Ends the view at once, so the hour passed as d is never waited for.
      s.Send(3, r.msg.id, 503, "");  // the camera ends the view itself
      return;
    }
    if (r.msg.cmd == 109) {
      s.Send(109, r.msg.id, 200,
             std::string(kSetupXML) + "<body><Snap><pictureSize>" + std::to_string(jpeg.size()) +
                 "</pictureSize></Snap></body>",
             s.Encrypt(jpeg));
    }
  };
  Rig rig(cam.cam.Port(), 0, 0);
  std::atomic<int> traced{0};
  rig.s.Trace = [&](std::string_view) { ++traced; };
  auto v = rig.s.Watch(background, "", camIP(), kNewPassword, "subStream", std::chrono::hours(1));
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  EXPECT_EQ(v->Stream, "subStream");
  EXPECT_EQ(v->Codec, "H264");
  EXPECT_EQ(v->Width, 640u);
  EXPECT_EQ(v->Height, 360u);
  EXPECT_EQ(v->FPS, 15);
  EXPECT_EQ(v->Frames, 2);
  EXPECT_EQ(v->KeyFrames, 1);
  EXPECT_EQ(v->Bytes, 140);
  EXPECT_EQ(v->Audio, "AAC");
  EXPECT_EQ(v->AudioFrames, 2);
  // The first sound packet has 14 bytes, so its last two, 9 and 10, are cut off; the second packet
  // leaves no trace here.
  EXPECT_EQ(v->AudioHead, (Bytes{0xFF, 0xF1, 0x50, 0x80, 1, 2, 3, 4, 5, 6, 7, 8}));
  ASSERT_TRUE(v->VideoErr.has_value());
  EXPECT_EQ(v->VideoErr->Text(), "reolink: the camera ended the video (503)");
  EXPECT_EQ(v->PictureBytes, static_cast<int>(jpeg.size()));
  EXPECT_FALSE(v->PictureErr.has_value());
  EXPECT_GT(traced.load(), 0);
  // One dial each also shows that Watch signs in with the given password alone, without trying the
  // empty one first as Probe does.
  EXPECT_EQ(rig.steer.Asked().size(), 2u);  // the view's connection, then the picture's

  auto refused = rig.s.Watch(background, "", camIP(), "wrong-pass1", "subStream", std::chrono::hours(1));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(platform::Is(refused.error(), ErrHasPassword));
}

TEST(ReolinkSetupQR, Text) {
  struct Case {
    const char* name;
    std::string ssid, password, number;
    // Empty can serve as the mark for a refusal because accepted text is never empty: the tags are
    // there even around an empty name.
    std::string want;  // empty: refused with err
    std::string err;
  };
  const std::string tooMuch = "that Wi-Fi name or password is too long for a Reolink camera to read from a code";
  // The limits are tested from both sides: 31 and 32 bytes for the name, 64 and 65 for the
  // password. The number is trimmed before its digits are checked, so " 1234 " passes.
  const Case cases[] = {
      {"name, password and number", "Home net", "pa$$ word!", " 1234 ", "<QR><S>Home net</S><P>pa$$ word!</P><C>1234</C></QR>", ""},
      {"no number", "Home", "pw", "", "<QR><S>Home</S><P>pw</P></QR>", ""},
      {"31-byte name", std::string(31, 'n'), "pw", "", "<QR><S>" + std::string(31, 'n') + "</S><P>pw</P></QR>", ""},
      {"32-byte name", std::string(32, 'n'), "pw", "", "", tooMuch},
      {"64-byte password", "Home", std::string(64, 'p'), "", "<QR><S>Home</S><P>" + std::string(64, 'p') + "</P></QR>", ""},
      {"65-byte password", "Home", std::string(65, 'p'), "", "", tooMuch},
      {"number with a letter", "Home", "pw", "12a4", "", "the camera's number is the 4 digits printed under the code on the camera"},
      {"five digits", "Home", "pw", "12345", "", "the camera's number is the 4 digits printed under the code on the camera"},
      {"markup in the name", "Home<1>", "pw", "", "",
       "a Reolink camera can't read a Wi-Fi name or password with < > or & in it from a code"},
      {"ampersand in the password", "Home", "a&b", "", "",
       "a Reolink camera can't read a Wi-Fi name or password with < > or & in it from a code"},
      {"accent", "Café", "pw", "", "",
       "a Reolink camera can only read plain letters, numbers and symbols from a code, not accents or emoji"},
      {"tab", "Home", "p\tw", "", "",
       "a Reolink camera can only read plain letters, numbers and symbols from a code, not accents or emoji"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = WiFiQR(c.ssid, c.password, c.number);
    if (c.want.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), c.err);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_EQ(*r, c.want);
    }
  }
}

// Checks that an independent reader gets the same text back, which covers the QR and PNG encoders
// along with the text. It is skipped where the reader isn't installed.
TEST(ReolinkSetupQR, ReadBackByZbar) {
  if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "zbarimg not found; install zbar-tools (scripts/deps.sh) to run this test";
  }
  // The longest name and password a camera reads, with every kind of symbol.
  const std::string ssid = "Home net 5G \"x\" #1 (up)~ 'a'!?";
  // 50 letters and 14 symbols make 64 bytes, the most WiFiQR accepts. The symbols < > and & are
  // missing because it refuses them.
  const std::string password = std::string(50, 'p') + "*+-./:;=@[\\]^_";
  // The number is text and not an integer, so the leading zeros of 0042 have to survive.
  auto text = WiFiQR(ssid, password, "0042");
  ASSERT_TRUE(text.has_value()) << text.error().Text();
  auto code = qr::Encode(*text, qr::Level::kM);
  ASSERT_TRUE(code.has_value()) << code.error().Text();
  auto png = qr::EncodePNG(code->Image(8, 4));
  ASSERT_TRUE(png.has_value()) << png.error().Text();
  platform::testing::TempDir dir("wifiqr");
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.path() + "/wifi.png";
  {
    // The braces around this close the file, and so write out its last bytes, before the reader
    // opens it.
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  }
  auto [status, out] = platform::testing::Run("zbarimg --quiet --raw '" + path + "' 2>/dev/null");
  ASSERT_EQ(status, 0);
  // The reader ends its output with a newline that isn't part of the code; just that one is
  // removed, so any other difference still fails the test.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  EXPECT_EQ(out, *text);
}

}  // namespace
}  // namespace brivanta::reolink
