#include "internal/ws/conn.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <thread>

#include "internal/webtls/cert.h"
#include "internal/webtls/tcp.h"
#include "internal/webtls/tls_conn.h"
#include "platform/net/socket.h"
#include "platform/task_group.h"

namespace brivanta::ws {
namespace {

using namespace std::chrono_literals;
using platform::Context;

std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The value of a request header, from a request head's text.
std::string RequestHeader(const std::string& head, const std::string& name) {
  const auto at = head.find("\r\n" + name + ": ");
  if (at == head.npos) return "";
  const auto from = at + 4 + name.size();
  return head.substr(from, head.find("\r\n", from) - from);
}

// A frame as a server sends it: final, unmasked.
std::string ServerFrame(std::uint8_t first, std::string_view payload) {
  std::string f(1, static_cast<char>(first));
  if (payload.size() <= 125) {
    f += static_cast<char>(payload.size());
  } else if (payload.size() <= 0xffff) {
    f += static_cast<char>(126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xff);
  } else {
    f += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((payload.size() >> shift) & 0xff);
  }
  return f + std::string(payload);
}

std::string Upgrade(const std::string& request) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         Accept(RequestHeader(request, "Sec-WebSocket-Key")) + "\r\n\r\n";
}

// An in-memory connection: the first write (the request) is answered by
// `answer`; later writes are kept; reads give the answer and then the end of
// the stream.
class Scripted final : public platform::Stream {
 public:
  explicit Scripted(std::function<std::string(const std::string& request)> answer) : answer_(std::move(answer)) {}

  platform::Result<std::size_t> Read(const Context&, std::span<std::uint8_t> buf) override {
    std::lock_guard lk(mu_);
    if (pos_ == in_.size()) return platform::Fail(platform::ErrEOF);
    const std::size_t n = std::min(buf.size(), in_.size() - pos_);
    std::memcpy(buf.data(), in_.data() + pos_, n);
    pos_ += n;
    taken_ += n;
    return n;
  }
  platform::Result<std::size_t> Write(const Context&, std::span<const std::uint8_t> data) override {
    std::lock_guard lk(mu_);
    if (closed_) return platform::Fail(platform::net::ErrClosed);
    std::string s(data.begin(), data.end());
    if (writes_.empty()) in_ = answer_(s);
    writes_.push_back(s);
    return data.size();
  }
  platform::Result<void> Close() override {
    std::lock_guard lk(mu_);
    closed_ = true;
    return {};
  }

  std::vector<std::string> Writes() {
    std::lock_guard lk(mu_);
    return writes_;
  }
  std::size_t Taken() {
    std::lock_guard lk(mu_);
    return taken_;
  }

 private:
  const std::function<std::string(const std::string&)> answer_;
  std::mutex mu_;
  std::string in_;
  std::size_t pos_ = 0, taken_ = 0;
  std::vector<std::string> writes_;
  bool closed_ = false;
};

struct Handshaken {
  Scripted* stream;  // owned by conn
  std::unique_ptr<Conn> conn;
};

// A Conn over a Scripted stream whose answer is the upgrade followed by `after`.
Handshaken Open(const std::string& after) {
  auto s = std::make_unique<Scripted>([after](const std::string& req) { return Upgrade(req) + after; });
  Scripted* raw = s.get();
  std::unique_ptr<platform::Stream> stream = std::move(s);
  auto c = Conn::Client(Context::Background(), stream, *ParseURL("ws://h/"));
  EXPECT_TRUE(c.has_value()) << c.error().Text();
  return {raw, c ? std::move(*c) : nullptr};
}

// Unmasks a frame this client wrote; checks it is final and masked.
std::pair<std::uint8_t, std::string> ClientFrame(const std::string& f) {
  EXPECT_GE(f.size(), 6u);
  EXPECT_EQ(static_cast<std::uint8_t>(f[0]) & 0x80, 0x80);
  EXPECT_EQ(static_cast<std::uint8_t>(f[1]) & 0x80, 0x80);
  std::size_t n = static_cast<std::uint8_t>(f[1]) & 0x7f, at = 2;
  EXPECT_LT(n, 127u);  // these tests write nothing longer
  if (n == 126) n = (static_cast<std::uint8_t>(f[2]) << 8 | static_cast<std::uint8_t>(f[3])), at = 4;
  std::string p = f.substr(at + 4);
  EXPECT_EQ(p.size(), n);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>(p[i] ^ f[at + i % 4]);
  return {static_cast<std::uint8_t>(f[0]) & 0x0f, p};
}

TEST(Client, RequestHead) {
  struct Case {
    const char* url;
    const char* line;
    const char* host;
  };
  const Case cases[] = {
      {"wss://cloud.example.com/v1/events?token=abc", "GET /v1/events?token=abc HTTP/1.1", "cloud.example.com"},
      {"ws://192.168.1.20:8080", "GET / HTTP/1.1", "192.168.1.20:8080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto s = std::make_unique<Scripted>(Upgrade);
    Scripted* raw = s.get();
    std::unique_ptr<platform::Stream> stream = std::move(s);
    auto conn = Conn::Client(Context::Background(), stream, *ParseURL(c.url), {{"Origin", {"https://app"}},
                                                                              {"X-Two", {"a", "b"}}});
    ASSERT_TRUE(conn.has_value()) << conn.error().Text();
    EXPECT_EQ(stream, nullptr);  // taken over
    const std::string req = raw->Writes().at(0);
    EXPECT_TRUE(req.starts_with(std::string(c.line) + "\r\n")) << req;
    EXPECT_EQ(RequestHeader(req, "Host"), c.host);
    EXPECT_EQ(RequestHeader(req, "Upgrade"), "websocket");
    EXPECT_EQ(RequestHeader(req, "Connection"), "Upgrade");
    EXPECT_EQ(RequestHeader(req, "Sec-WebSocket-Version"), "13");
    EXPECT_EQ(RequestHeader(req, "Origin"), "https://app");
    EXPECT_NE(req.find("\r\nX-Two: a\r\nX-Two: b\r\n"), std::string::npos);
    EXPECT_TRUE(req.ends_with("\r\n\r\n"));
    // 16 random bytes in padded base64.
    const std::string key = RequestHeader(req, "Sec-WebSocket-Key");
    EXPECT_EQ(key.size(), 24u);
    EXPECT_TRUE(key.ends_with("=="));
  }
}

TEST(Client, BadHeaderSendsNothing) {
  for (const Headers& h : std::vector<Headers>{{{"X-A", {"ok", "bad\nvalue"}}}, {{"X-\rB", {"v"}}}}) {
    auto s = std::make_unique<Scripted>(Upgrade);
    Scripted* raw = s.get();
    std::unique_ptr<platform::Stream> stream = std::move(s);
    auto conn = Conn::Client(Context::Background(), stream, *ParseURL("ws://h/"), h);
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().Text(), "ws: bad header");
    EXPECT_TRUE(raw->Writes().empty());
    EXPECT_NE(stream, nullptr);  // still the caller's
  }
}

TEST(Client, Replies) {
  const auto accept = [](const std::string& req) { return Accept(RequestHeader(req, "Sec-WebSocket-Key")); };
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> reply;
    const char* err;  // nullptr: accepted
  };
  const Case cases[] = {
      {"mixed case, keep-alive first",
       [&](const std::string& r) {
         return "HTTP/1.1 101 Switching Protocols\r\nupgrade: WebSocket\r\nCONNECTION: keep-alive, Upgrade\r\n"
                "Sec-Websocket-Accept: " + accept(r) + "\r\n\r\n";
       },
       nullptr},
      {"wrong accept",
       [](const std::string&) {
         return std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
       },
       "ws: handshake: bad upgrade reply"},
      {"no upgrade field",
       [&](const std::string& r) {
         return "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept(r) +
                "\r\n\r\n";
       },
       "ws: handshake: bad upgrade reply"},
      {"connection without upgrade",
       [&](const std::string& r) {
         return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: keep-alive\r\n"
                "Sec-WebSocket-Accept: " + accept(r) + "\r\n\r\n";
       },
       "ws: handshake: bad upgrade reply"},
      {"forbidden",
       [](const std::string&) { return std::string("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"); },
       "ws: handshake: 403 Forbidden"},
      {"not HTTP", [](const std::string&) { return std::string("SSH-2.0-OpenSSH\r\n\r\n"); },
       R"(malformed HTTP response "SSH-2.0-OpenSSH")"},
      {"head cut short", [](const std::string&) { return std::string("HTTP/1.1 101 Switching"); },
       "unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<platform::Stream> stream = std::make_unique<Scripted>(c.reply);
    auto conn = Conn::Client(Context::Background(), stream, *ParseURL("ws://h/"));
    if (c.err == nullptr) {
      EXPECT_TRUE(conn.has_value()) << conn.error().Text();
    } else {
      ASSERT_FALSE(conn.has_value());
      EXPECT_EQ(conn.error().Text(), c.err);
    }
  }
}

TEST(Client, ReplyHeadLimit) {
  // The head may take 65,536 bytes of the connection, no more.
  for (std::size_t pad : {60000u, 70000u}) {
    SCOPED_TRACE(pad);
    auto s = std::make_unique<Scripted>([pad](const std::string& req) {
      std::string up = Upgrade(req);
      return up.insert(up.size() - 2, "X-Pad: " + std::string(pad, 'p') + "\r\n");
    });
    Scripted* raw = s.get();
    std::unique_ptr<platform::Stream> stream = std::move(s);
    auto conn = Conn::Client(Context::Background(), stream, *ParseURL("ws://h/"));
    if (pad < 65536) {
      EXPECT_TRUE(conn.has_value()) << conn.error().Text();
    } else {
      ASSERT_FALSE(conn.has_value());
      EXPECT_TRUE(platform::Is(conn.error(), platform::ErrUnexpectedEOF)) << conn.error().Text();
      EXPECT_EQ(raw->Taken(), 65536u);
    }
  }
}

TEST(Read, MessagesAndControlFrames) {
  // A text message in three fragments with a ping between the second and
  // third, a pong to skip, then a binary message.
  auto h = Open(ServerFrame(0x01, "one-") + ServerFrame(0x00, "two-") + ServerFrame(0x89, "are you there") +
                ServerFrame(0x80, "three") + ServerFrame(0x8A, "") + ServerFrame(0x82, std::string("\0\1\2", 3)));
  const auto before = std::chrono::system_clock::now();
  auto m = h.conn->Read(Context::Background());
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  EXPECT_EQ(m->Opcode, kText);
  EXPECT_EQ(m->Text(), "one-two-three");
  EXPECT_GE(h.conn->LastRead(), before);
  const auto writes = h.stream->Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(ClientFrame(writes[1]), std::make_pair(kPong, std::string("are you there")));
  m = h.conn->Read(Context::Background());
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  EXPECT_EQ(m->Opcode, kBinary);
  EXPECT_EQ(m->Payload, (std::vector<std::uint8_t>{0, 1, 2}));
}

TEST(Read, Errors) {
  struct Case {
    const char* name;
    std::string frames;
    const char* err;
  };
  const std::string half(kMaxMessage / 2, 'x');
  const Case cases[] = {
      {"binary inside a text message", ServerFrame(0x01, "a") + ServerFrame(0x82, "b"), "ws: bad fragment"},
      {"text inside a text message", ServerFrame(0x01, "a") + ServerFrame(0x81, "b"), "ws: bad fragment"},
      {"a continuation first", ServerFrame(0x80, "a"), "ws: unexpected opcode 0"},
      {"opcode 3", ServerFrame(0x83, "a"), "ws: unexpected opcode 3"},
      {"opcode 11", ServerFrame(0x8B, ""), "ws: unexpected opcode 11"},
      {"fragments over the message limit", ServerFrame(0x02, half) + ServerFrame(0x00, half) + ServerFrame(0x80, "!"),
       "ws: frame too large"},
      {"126-byte ping", ServerFrame(0x89, std::string(126, 'p')), "ws: bad control frame"},
      {"ping without the final bit", ServerFrame(0x09, ""), "ws: bad control frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = Open(c.frames);
    auto m = h.conn->Read(Context::Background());
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().Text(), c.err);
  }
  // Exactly the limit, in two fragments, is a message.
  auto h = Open(ServerFrame(0x02, half) + ServerFrame(0x80, half));
  auto m = h.conn->Read(Context::Background());
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  EXPECT_EQ(m->Payload.size(), kMaxMessage);
}

TEST(Read, PeerCloseIsAnsweredWithItsStatus) {
  // Status 1001 and a reason; the answer carries 1001 only.
  auto h = Open(ServerFrame(0x88, "\x03\xE9going away"));
  auto m = h.conn->Read(Context::Background());
  ASSERT_FALSE(m.has_value());
  EXPECT_TRUE(platform::Is(m.error(), ErrClosed));
  EXPECT_EQ(m.error().Text(), "ws: closed");
  auto writes = h.stream->Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(ClientFrame(writes[1]), std::make_pair(kClose, std::string("\x03\xE9")));
  for (auto w : {h.conn->WriteText(Context::Background(), "late"), h.conn->Ping(Context::Background())}) {
    ASSERT_FALSE(w.has_value());
    EXPECT_TRUE(platform::Is(w.error(), ErrClosed));
  }
  (void)h.conn->Close();
  EXPECT_EQ(h.stream->Writes().size(), 2u);  // one close frame only
}

TEST(Read, CloseWithoutStatusIsAnsweredEmpty) {
  auto h = Open(ServerFrame(0x88, ""));
  ASSERT_FALSE(h.conn->Read(Context::Background()).has_value());
  EXPECT_EQ(ClientFrame(h.stream->Writes().at(1)), std::make_pair(kClose, std::string()));
}

TEST(Write, FramesAndClose) {
  auto h = Open("");
  ASSERT_TRUE(h.conn->WriteText(Context::Background(), "hi").has_value());
  const std::vector<std::uint8_t> bin(300, 7);
  ASSERT_TRUE(h.conn->WriteBinary(Context::Background(), bin).has_value());
  ASSERT_TRUE(h.conn->Ping(Context::Background()).has_value());
  EXPECT_TRUE(h.conn->Close().has_value());
  const auto w = h.stream->Writes();
  ASSERT_EQ(w.size(), 5u);
  EXPECT_EQ(ClientFrame(w[1]), std::make_pair(kText, std::string("hi")));
  EXPECT_EQ(ClientFrame(w[2]), std::make_pair(kBinary, std::string(bin.begin(), bin.end())));
  EXPECT_EQ(ClientFrame(w[3]), std::make_pair(kPing, std::string()));
  EXPECT_EQ(ClientFrame(w[4]), std::make_pair(kClose, std::string("\x03\xE8")));
  auto again = h.conn->WriteText(Context::Background(), "x");
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(platform::Is(again.error(), ErrClosed));
}

// A peer on 127.0.0.1 for one connection: reads the request head, then runs
// its script with the connection.
class ScriptPeer {
 public:
  using Script = std::function<void(webtls::Conn& c, const std::string& request)>;
  explicit ScriptPeer(Script script, std::optional<webtls::ServerConfig> tls = std::nullopt) {
    auto ln = webtls::ListenTCP({*platform::net::IP::Parse("127.0.0.1"), 0});
    EXPECT_TRUE(ln.has_value());
    ln_ = std::move(*ln);
    task_.Go("script peer", [this, script = std::move(script), tls] {
      auto c = ln_->Accept(Context::Background());
      if (!c) return;
      std::unique_ptr<webtls::Conn> conn = std::move(*c);
      if (tls) conn = webtls::ServerTLS(std::move(conn), *tls);
      std::string head;
      std::uint8_t b;
      while (!head.ends_with("\r\n\r\n")) {
        auto n = conn->Read(Context::Background(), std::span(&b, 1));
        if (!n) return;
        head += static_cast<char>(b);
      }
      script(*conn, head);
    });
  }
  ~ScriptPeer() {
    (void)ln_->Close();
  }
  std::string URL(const char* scheme = "ws") const {
    return fmt::format("{}://127.0.0.1:{}/", scheme, ln_->Addr().port);
  }

 private:
  std::unique_ptr<webtls::Listener> ln_;
  platform::TaskGroup task_;  // closing ln_ ends it
};

void Send(webtls::Conn& c, std::string_view s) { (void)c.Write(Context::Background(), Bytes(s)); }

// Waits until the client has gone: its end of the connection closed.
bool ClientGone(webtls::Conn& c) {
  std::array<std::uint8_t, 256> buf;
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), 20s);
  for (;;) {
    auto n = c.Read(ctx, buf);
    if (!n) return platform::Is(n.error(), platform::ErrEOF);
  }
}

TEST(Dial, FramesInTheSamePacketAsTheReply) {
  ScriptPeer peer([](webtls::Conn& c, const std::string& req) {
    Send(c, Upgrade(req) + ServerFrame(0x81, "right behind"));
    ClientGone(c);
  });
  auto conn = Conn::Dial(Context::Background(), peer.URL());
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();
  auto m = (*conn)->Read(Context::Background());
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  EXPECT_EQ(m->Text(), "right behind");
}

TEST(Dial, Errors) {
  struct Case {
    const char* url;
    const char* err;
  };
  const Case cases[] = {
      {"http://127.0.0.1:1/", R"(ws: scheme "http")"},
      {"HTTPS://127.0.0.1:1/", R"(ws: scheme "https")"},
      {"127.0.0.1:1", R"(ws: scheme "")"},
      {"ws://127.0.0.1:70000/", "dial tcp: address 70000: invalid port"},
      {"ws://h:x/", R"(parse "ws://h:x/": invalid port ":x" after host)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto conn = Conn::Dial(Context::Background(), c.url);
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().Text(), c.err);
  }
  // Nobody listens on a port just freed.
  std::uint16_t port = 0;
  {
    auto ln = webtls::ListenTCP({*platform::net::IP::Parse("127.0.0.1"), 0});
    ASSERT_TRUE(ln.has_value());
    port = (*ln)->Addr().port;
  }
  auto refused = Conn::Dial(Context::Background(), fmt::format("ws://127.0.0.1:{}/", port));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), fmt::format("dial tcp 127.0.0.1:{}: connect: Connection refused", port));
}

TEST(Dial, ContextEndsDuringTheHandshake) {
  // The peer never answers: the handshake breaks off when the deadline
  // passes, and the connection is closed.
  bool gone = false;
  {
    ScriptPeer peer([&](webtls::Conn& c, const std::string&) { gone = ClientGone(c); });
    auto [ctx, cancel] = platform::WithTimeout(Context::Background(), 200ms);
    auto conn = Conn::Dial(ctx, peer.URL());
    ASSERT_FALSE(conn.has_value());
    EXPECT_TRUE(platform::Is(conn.error(), platform::ErrDeadlineExceeded)) << conn.error().Text();
  }
  EXPECT_TRUE(gone);

  // Cancelled with the answer on its way: Dial fails with the context's
  // error, not the answer, and closes the connection.
  gone = false;
  {
    auto [ctx, cancel] = platform::WithCancel(Context::Background());
    ScriptPeer peer([&, cancel = cancel](webtls::Conn& c, const std::string& req) {
      cancel();
      Send(c, Upgrade(req));
      gone = ClientGone(c);
    });
    auto conn = Conn::Dial(ctx, peer.URL());
    ASSERT_FALSE(conn.has_value());
    EXPECT_TRUE(platform::Is(conn.error(), platform::ErrCanceled)) << conn.error().Text();
  }
  EXPECT_TRUE(gone);
}

TEST(Dial, CloseEndsABlockedReadAndAStuckWrite) {
  // The peer answers and then reads nothing, so the client's send buffer
  // fills up.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  ScriptPeer peer([&](webtls::Conn& c, const std::string& req) {
    Send(c, Upgrade(req));
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return done; });
  });
  auto conn = Conn::Dial(Context::Background(), peer.URL());
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();
  Conn& c = **conn;
  std::optional<platform::Error> readErr, writeErr;
  std::atomic<int> writes{0};
  std::jthread reader([&] { readErr = c.Read(Context::Background()).error(); });
  std::jthread writer([&] {
    const std::vector<std::uint8_t> big(1 << 20, 1);
    for (;;) {
      auto w = c.WriteBinary(Context::Background(), big);
      if (!w) {
        writeErr = w.error();
        return;
      }
      ++writes;
    }
  });
  // Wait until the writer is stuck: its count stops moving.
  for (int last = -1; writes.load() != last;) {
    last = writes.load();
    std::this_thread::sleep_for(100ms);
  }
  (void)c.Close();
  reader.join();
  writer.join();
  EXPECT_TRUE(readErr.has_value());
  ASSERT_TRUE(writeErr.has_value());
  {
    std::lock_guard lk(mu);
    done = true;
  }
  cv.notify_all();
}

TEST(Dial, UntrustedServerCertificate) {
  auto pem = webtls::generate("untrusted.test", std::chrono::system_clock::now());
  ASSERT_TRUE(pem.has_value());
  auto cert = webtls::parse(*pem);
  ASSERT_TRUE(cert.has_value());
  auto cfg = cert->Config();
  ASSERT_TRUE(cfg.has_value());
  ScriptPeer peer([](webtls::Conn& c, const std::string&) { ClientGone(c); }, *cfg);
  auto conn = Conn::Dial(Context::Background(), peer.URL("wss"));
  ASSERT_FALSE(conn.has_value());
  EXPECT_TRUE(conn.error().Text().starts_with("tls: failed to verify certificate: ")) << conn.error().Text();
}

}  // namespace
}  // namespace brivanta::ws
