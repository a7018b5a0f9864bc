// The client against a real WebSocket server: the `ws` package for Node.js,
// pinned in tests/ws-peer, installed with npm ci into the build tree, run on
// 127.0.0.1 over ws and over wss with the certificate of testdata/.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "internal/ws/conn.h"
#include "platform/file.h"
#include "platform/testing/node_peer.h"

namespace brivanta::ws {
namespace {

using namespace std::chrono_literals;
using platform::Context;
namespace fs = std::filesystem;

const fs::path kTestdata = fs::path(__FILE__).parent_path() / "testdata";


// The ws server as a child process; it ends when its standard input closes.
class Server {
 public:
  // Empty when it could not be started; why is in Error().
  static std::unique_ptr<Server> Start(bool tls) {
    auto s = std::unique_ptr<Server>(new Server);
    const std::string script = std::string(BRIVANTA_WS_PEER_BUILD) + "/server.js";
    std::vector<std::string> args = {script};
    if (tls) {
      args.insert(args.end(), {"--cert", (kTestdata / "cert.pem").string(), "--key", (kTestdata / "key.pem").string()});
    }
    const platform::testing::NodeChild child = platform::testing::SpawnNode(args);
    if (child.pid == 0) return nullptr;
    s->pid_ = child.pid;
    s->stdin_ = child.in;
    s->stdout_ = child.out;
    std::string line;
    char ch;
    while (::read(s->stdout_, &ch, 1) == 1 && ch != '\n') line += ch;
    if (!line.starts_with("listening ")) return nullptr;
    s->port_ = std::stoi(line.substr(10));
    return s;
  }
  ~Server() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    if (stdout_ >= 0) ::close(stdout_);
  }
  int Port() const { return port_; }

 private:
  Server() = default;
  pid_t pid_ = 0;
  int stdin_ = -1, stdout_ = -1, port_ = 0;
};

struct Mode {
  const char* name;
  bool tls;
};
void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

class Peer : public ::testing::TestWithParam<Mode> {
 protected:
  static void SetUpTestSuite() {
    // The test certificate is the only root these tests' clients trust.
    auto roots = platform::ReadFile((kTestdata / "cert.pem").string());
    ASSERT_TRUE(roots) << roots.error().Text();
    roots_ = *roots;
    const std::string src = BRIVANTA_WS_PEER_DIR;
    auto ready = platform::testing::InstallNodePeer(src, BRIVANTA_WS_PEER_BUILD, {src + "/server.js"}, "ws");
    ASSERT_TRUE(ready) << ready.error().Text();
    if (!*ready) skip_ = "node and npm are not installed: the real-peer tests of the WebSocket client need them";
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    server_ = Server::Start(GetParam().tls);
    ASSERT_NE(server_, nullptr) << "the ws peer did not start";
  }

  std::string URL(const std::string& path = "/") const {
    // wss names the host its certificate is for.
    return fmt::format("{}://{}:{}{}", GetParam().tls ? "wss" : "ws", GetParam().tls ? "localhost" : "127.0.0.1",
                       server_->Port(), path);
  }

  std::unique_ptr<Conn> Open(const Headers& h = {}, const std::string& path = "/") {
    auto [ctx, cancel] = platform::WithTimeout(Context::Background(), 20s);
    auto c = Conn::Dial(ctx, URL(path), h, roots_);
    EXPECT_TRUE(c.has_value()) << c.error().Text();
    return c ? std::move(*c) : nullptr;
  }

  // Sends text and gives the next message's text.
  static std::string Ask(Conn& c, std::string_view text) {
    EXPECT_TRUE(c.WriteText(Context::Background(), text).has_value());
    auto m = c.Read(Context::Background());
    EXPECT_TRUE(m.has_value()) << m.error().Text();
    return m ? std::string(m->Text()) : "";
  }

  static inline std::string skip_;
  static inline std::string roots_;
  std::unique_ptr<Server> server_;
};

TEST_P(Peer, HandshakeCarriesPathQueryAndHeaders) {
  auto c = Open({{"X-Test", {"abc"}}, {"Origin", {"https://app.example"}}}, "/v1/events?token=t1&x=2");
  ASSERT_NE(c, nullptr);
  const auto req = nlohmann::json::parse(Ask(*c, "cmd:request"));
  EXPECT_EQ(req["url"], "/v1/events?token=t1&x=2");
  EXPECT_EQ(req["headers"]["x-test"], "abc");
  EXPECT_EQ(req["headers"]["origin"], "https://app.example");
  EXPECT_EQ(req["headers"]["host"], fmt::format("{}:{}", GetParam().tls ? "localhost" : "127.0.0.1", server_->Port()));
  EXPECT_EQ(req["headers"]["sec-websocket-version"], "13");
}

TEST_P(Peer, TextAndBinaryEchoAtEveryLengthForm) {
  auto c = Open();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Ask(*c, "héllo"), "héllo");
  for (std::size_t n : {0u, 125u, 126u, 65535u, 65536u, 1u << 20}) {
    SCOPED_TRACE(n);
    std::vector<std::uint8_t> data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_TRUE(c->WriteBinary(Context::Background(), data).has_value());
    auto m = c->Read(Context::Background());
    ASSERT_TRUE(m.has_value()) << m.error().Text();
    EXPECT_EQ(m->Opcode, kBinary);
    EXPECT_EQ(m->Payload, data);
  }
}

TEST_P(Peer, FragmentsAndPings) {
  auto c = Open();
  ASSERT_NE(c, nullptr);
  // Three fragments with the server's ping between the second and third.
  EXPECT_EQ(Ask(*c, "cmd:fragments:between"), "one-two-three");
  // The server pings; the pong it gets back carries the same payload.
  EXPECT_EQ(Ask(*c, "cmd:ping:hello"), "pong:hello");
  // Our ping: the server counts it and its pong moves LastRead.
  const auto before = c->LastRead();
  ASSERT_TRUE(c->Ping(Context::Background()).has_value());
  EXPECT_EQ(Ask(*c, "cmd:pings"), "pings:1");
  EXPECT_GE(c->LastRead(), before);
}

TEST_P(Peer, MessageSizeLimit) {
  auto c = Open();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(c->WriteText(Context::Background(), fmt::format("cmd:size:{}", kMaxMessage)).has_value());
  auto m = c->Read(Context::Background());
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  EXPECT_EQ(m->Payload.size(), kMaxMessage);
  ASSERT_TRUE(c->WriteText(Context::Background(), fmt::format("cmd:size:{}", kMaxMessage + 1)).has_value());
  m = c->Read(Context::Background());
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().Text(), "ws: frame too large");
}

TEST_P(Peer, CloseCodes) {
  {
    // The server closes with 1001 and a reason; the client answers 1001.
    auto c = Open();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->WriteText(Context::Background(), "cmd:close:1001").has_value());
    auto m = c->Read(Context::Background());
    ASSERT_FALSE(m.has_value());
    EXPECT_TRUE(platform::Is(m.error(), ErrClosed)) << m.error().Text();
    auto w = c->WriteText(Context::Background(), "late");
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().Text(), "ws: closed");
  }
  auto probe = Open();
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(nlohmann::json::parse(Ask(*probe, "cmd:last-close"))["code"], 1001);
  {
    // Our Close sends 1000.
    auto c = Open();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Ask(*c, "x"), "x");
    EXPECT_TRUE(c->Close().has_value());
    EXPECT_FALSE(c->Close().has_value());  // the connection is already closed
  }
  // The server has seen the close once its next message comes back in order
  // after it; ask until it has (a close may still be on its way).
  // Bounded on real time, not tries: a busy machine may take seconds.
  std::string last;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (last.find("1000") == std::string::npos && std::chrono::steady_clock::now() < until) {
    last = Ask(*probe, "cmd:last-close");
    if (last.find("1000") == std::string::npos) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(nlohmann::json::parse(last)["code"], 1000);
}

INSTANTIATE_TEST_SUITE_P(Schemes, Peer, ::testing::Values(Mode{"ws", false}, Mode{"wss", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brivanta::ws
