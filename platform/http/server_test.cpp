#include "platform/http/server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http/client.h"
#include "platform/net/first_byte.h"
#include "platform/task.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/local_zone.h"
#include "platform/testing/shell.h"

namespace platform::http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A plain TCP client that writes exactly what the test says and reads what
// comes back, so malformed and slow requests can be sent.
class Raw {
 public:
  // from: the loopback address the client connects from.
  explicit Raw(const net::Addr& a, const char* from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &me.sin_addr);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(a.port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Only a guard against a test hanging; no test depends on it.
    timeval tv{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  }
  ~Raw() { ::close(fd_); }
  // False once the server has closed the connection.
  bool Send(std::string_view s) {
    while (!s.empty()) {
      const auto n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Everything until the server closes the connection.
  std::string ReadAll() {
    std::string out;
    char buf[4096];
    for (;;) {
      const auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Reads until `marker` has been seen `count` times (or the end).
  std::string ReadUntil(std::string_view marker, int count = 1) {
    std::string out;
    char buf[4096];
    auto seen = [&] {
      int c = 0;
      for (auto p = out.find(marker); p != std::string::npos; p = out.find(marker, p + marker.size())) ++c;
      return c;
    };
    while (seen() < count) {
      const auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_;
};

ServerResponse EchoHandler(const ServerRequest& r) {
  ServerResponse resp;
  resp.SetHeader("Content-Type", "text/plain");
  resp.SetHeader("X-Method", r.method);
  resp.SetHeader("X-Path", r.path);
  resp.SetHeader("X-Name", r.Query("name"));
  resp.SetHeader("X-Remote-Loopback", r.remote.ip.IsLoopback() ? "yes" : "no");
  resp.SetHeader("X-Agent", r.Header("user-agent"));
  resp.body = "body:" + r.body;
  return resp;
}

std::unique_ptr<Server> Serve(Handler h, ServerOptions o = {}) {
  auto s = Server::Listen("127.0.0.1:0", std::move(h), std::move(o));
  EXPECT_TRUE(s.has_value()) << s.error().Text();
  return std::move(*s);
}

std::string URL(const Server& s, std::string_view path) {
  return fmt::format("http://127.0.0.1:{}{}", s.Addr().port, path);
}

std::size_t CountDir(const char* dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(Server, AnswersThePlatformClient) {
  auto s = Serve(EchoHandler);
  Client c;
  auto r = c.Do(Context::Background(), {.method = "POST",
                                         .url = URL(*s, "/a%20b/c?name=x+y%26z&other=1"),
                                         .headers = {{"User-Agent", "tester"}},
                                         .body = "hello"});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "body:hello");
  EXPECT_EQ(r->Header("X-Method"), "POST");
  EXPECT_EQ(r->Header("X-Path"), "/a b/c");
  EXPECT_EQ(r->Header("X-Name"), "x y&z");
  EXPECT_EQ(r->Header("X-Remote-Loopback"), "yes");
  EXPECT_EQ(r->Header("X-Agent"), "tester");
  EXPECT_EQ(r->Header("Content-Length"), "10");
  EXPECT_FALSE(r->Header("Date").empty());

  // The client keeps its connection: a second request needs no new one.
  auto again = c.Get(Context::Background(), URL(*s, "/"));
  ASSERT_TRUE(again);
  EXPECT_EQ(s->Connections(), 1u);
}

// The Date header is the time in UTC, as GMT says, on a machine an hour or
// two east of it too.
TEST(Server, DateIsInUTC) {
  const platform::testing::LocalZone berlin("Europe/Berlin");
  // What strftime writes of the second in UTC: another way to the same text.
  auto httpDate = [](std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char buf[64];
    return std::string(buf, std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm));
  };
  auto s = Serve(EchoHandler);
  const auto before = std::chrono::system_clock::now();
  auto r = Client().Get(Context::Background(), URL(*s, "/"));
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(r) << r.error().Text();
  const std::string date = r->Header("Date");
  EXPECT_TRUE(date == httpDate(before) || date == httpDate(after)) << date << " is not " << httpDate(before);
}

// Every request that began arriving counts, kept-alive and refused ones
// too; a connection that never sends a byte does not.
TEST(Server, CountsTheRequestsBegun) {
  auto s = Serve(EchoHandler);
  Raw silent(s->Addr());
  {
    Raw raw(s->Addr());
    raw.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_THAT(raw.ReadAll(), HasSubstr("X-Path: /b"));
  }
  Raw bad(s->Addr());
  bad.Send("HELLO\r\n\r\n");
  EXPECT_THAT(bad.ReadAll(), StartsWith("HTTP/1.1 400 Bad Request"));
  EXPECT_EQ(s->Requests(), 3u);
}

TEST(Server, HeadGetsTheHeaderOfGet) {
  auto s = Serve([](const ServerRequest&) { return ServerResponse::Text(200, "twelve bytes"); });
  Raw raw(s->Addr());
  raw.Send("HEAD / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string got = raw.ReadAll();
  // Two answers, the first without its body: the second status line follows
  // the first header's blank line at once.
  const auto second = got.find("HTTP/1.1 200", 1);
  ASSERT_NE(second, std::string::npos) << got;
  const std::string head = got.substr(0, second);
  EXPECT_THAT(head, HasSubstr("Content-Length: 12\r\n"));
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
  EXPECT_TRUE(got.ends_with("\r\n\r\ntwelve bytes")) << got;
}

TEST(Server, RefusesBadRequests) {
  struct Case {
    const char* name;
    std::string request;
    const char* want;
  };
  const Case cases[] = {
      {"not HTTP", "HELLO\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"bad escape in the path", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"header above the limit", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"header above the limit, never ended", "GET / HTTP/1.1\r\nX-Big: " + std::string(5000, 'a'),
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"declared body above the limit", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 101\r\n\r\n",
       "HTTP/1.1 413 Request Entity Too Large"},
      {"chunked body above the limit",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n65\r\n" + std::string(101, 'b') + "\r\n0\r\n\r\n",
       "HTTP/1.1 413 Request Entity Too Large"},
      {"body at the limit", "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 100\r\n\r\n" +
                                std::string(100, 'c'),
       "HTTP/1.1 200 OK"},
  };
  ServerOptions o;
  o.max_header_bytes = 1024;
  o.max_body_bytes = 100;
  auto s = Serve(EchoHandler, o);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Raw raw(s->Addr());
    raw.Send(c.request);
    EXPECT_THAT(raw.ReadAll(), StartsWith(c.want));
  }
}

// The body's framing is refused unless it is a single "chunked" coding: a
// body read as absent would have its bytes taken for the next request.
TEST(Server, TransferCodings) {
  struct Case {
    const char* name;
    std::vector<std::string> fields;  // Transfer-Encoding values, one field each
    const char* want;
  };
  const Case cases[] = {
      {"chunked", {"chunked"}, "HTTP/1.1 200 OK"},
      {"upper case", {"CHUNKED"}, "HTTP/1.1 200 OK"},
      {"blanks around", {" \tChunked \t"}, "HTTP/1.1 200 OK"},
      {"unknown name", {"xchunked"}, "HTTP/1.1 501 Not Implemented"},
      {"identity after chunked", {"chunked, identity"}, "HTTP/1.1 501 Not Implemented"},
      {"gzip before chunked", {"gzip, chunked"}, "HTTP/1.1 501 Not Implemented"},
      {"unknown in a second field", {"identity", "chunked"}, "HTTP/1.1 501 Not Implemented"},
      // The parser itself refuses any field after the one naming chunked.
      {"a field after chunked", {"chunked", "identity"}, "HTTP/1.1 400 Bad Request"},
      {"parameter on chunked", {"chunked;x=1"}, "HTTP/1.1 501 Not Implemented"},
      {"chunked twice", {"chunked, chunked"}, "HTTP/1.1 400 Bad Request"},
      {"chunked in two fields", {"chunked", "chunked"}, "HTTP/1.1 400 Bad Request"},
      {"empty element", {"chunked,"}, "HTTP/1.1 400 Bad Request"},
      {"leading comma", {", chunked"}, "HTTP/1.1 400 Bad Request"},
      {"not a token", {"chun ked"}, "HTTP/1.1 400 Bad Request"},
      {"quoted", {"\"chunked\""}, "HTTP/1.1 400 Bad Request"},
  };
  std::atomic<int> handled{0};
  auto s = Serve([&](const ServerRequest& r) {
    ++handled;
    return EchoHandler(r);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string request = "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    for (const auto& f : c.fields) request += "Transfer-Encoding: " + f + "\r\n";
    request += "\r\n3\r\nabc\r\n0\r\n\r\n";
    const int before = handled;
    Raw raw(s->Addr());
    raw.Send(request);
    const std::string got = raw.ReadAll();
    EXPECT_THAT(got, StartsWith(c.want));
    const bool served = std::string_view(c.want).ends_with("200 OK");
    EXPECT_EQ(handled - before, served ? 1 : 0);
    if (served) EXPECT_THAT(got, HasSubstr("body:abc"));
  }
}

TEST(Server, ChunkedBodyPipeliningAndContinue) {
  auto s = Serve(EchoHandler);
  Raw raw(s->Addr());
  raw.Send(
      "POST /1 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"
      "POST /2 HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
  // The second request's body is sent only after the server asked for it.
  const std::string first = raw.ReadUntil("100 Continue\r\n\r\n");
  EXPECT_THAT(first, HasSubstr("body:abcde"));
  raw.Send("xyzGET /3 HTTP/1.0\r\n\r\n");
  const std::string rest = raw.ReadAll();
  EXPECT_THAT(rest, HasSubstr("body:xyz"));
  EXPECT_THAT(rest, HasSubstr("X-Path: /3"));
  // HTTP/1.0 without keep-alive ends the connection (ReadAll returned).
}

// The answer's header as the wire carries it: the handler's fields in order,
// a repeated name beside its first, values without surrounding blanks, the
// handler's framing fields replaced by the server's, which come last.
TEST(Server, AnswerHeaderBytes) {
  struct Case {
    const char* name;
    ServerResponse resp;
    std::string request;
    std::string want;  // "<date>" stands for the server's Date value
  };
  const Case cases[] = {
      {"repeated names kept together",
       {200, {{"X-A", "1"}, {"Set-Cookie", "a=1"}, {"X-B", "2"}, {"set-cookie", "b=2"}, {"X-A", "3"}}, "hi"},
       "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nX-A: 3\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\nX-B: 2\r\nDate: <date>\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 2\r\n\r\nhi"},
      {"framing is the server's; the handler's date and type stay",
       {200,
        {{"X-Pad", " \tv w \t"},
         {"Content-Length", "99"},
         {"Connection", "keep-alive"},
         {"Transfer-Encoding", "chunked"},
         {"date", "Mon"},
         {"content-type", "text/x"}},
        "abc"},
       "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nX-Pad: v w\r\ndate: Mon\r\ncontent-type: text/x\r\nContent-Length: 3\r\n"
       "Connection: close\r\n\r\nabc"},
      {"no body, no length", {204, {}, ""}, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 204 No Content\r\nDate: <date>\r\nConnection: close\r\n\r\n"},
      {"HTTP/1.0 kept open says so", {200, {{"Content-Type", "text/html"}}, "ten bytes!"},
       "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nDate: <date>\r\nContent-Length: 10\r\nConnection: keep-alive\r\n\r\n"
       "ten bytes!"},
      {"HEAD: the length without the body", {200, {}, "twelve bytes"}, "HEAD / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 12\r\n"
       "Connection: close\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Serve([&c](const ServerRequest&) { return c.resp; });
    Raw raw(s->Addr());
    raw.Send(c.request);
    const std::string want_end = c.want.substr(c.want.rfind("\r\n\r\n"));
    std::string got = raw.ReadUntil(want_end);
    if (c.want.find("<date>") != std::string::npos) {
      const auto date = got.find("\r\nDate: ");
      ASSERT_NE(date, std::string::npos);
      const auto from = date + 8, to = got.find("\r\n", from);
      // "Tue, 15 Nov 1994 08:12:31 GMT"
      EXPECT_EQ(to - from, 29u);
      got.replace(from, to - from, "<date>");
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(Server, HandlerCrashIsA500) {
  ServerOptions o;
  std::vector<std::string> logged;
  std::mutex mu;
  o.log = [&](std::string_view line) {
    std::lock_guard lk(mu);
    logged.emplace_back(line);
  };
  auto s = Serve([](const ServerRequest&) -> ServerResponse { throw std::runtime_error("boom"); }, o);
  auto r = Client().Get(Context::Background(), URL(*s, "/"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  s->Close();
  std::lock_guard lk(mu);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], HasSubstr("boom"));
}

TEST(Server, HeaderNotFinishedInTimeClosesTheConnection) {
  ServerOptions o;
  o.read_header_timeout = 100ms;
  o.idle_timeout = 100ms;
  auto s = Serve(EchoHandler, o);
  Raw slow(s->Addr());
  slow.Send("GET / HTTP/1.1\r\nHost: x\r\n");  // never ends its header
  Raw silent(s->Addr());                        // sends nothing at all
  EXPECT_EQ(slow.ReadAll(), "");
  EXPECT_EQ(silent.ReadAll(), "");
  // One answer, then the idle limit ends the kept-alive connection. A server
  // of its own with a long header limit: this task may be held up past
  // 100 ms between connecting and sending, which is not what this checks.
  o.read_header_timeout = 30s;
  auto k = Serve(EchoHandler, o);
  Raw kept(k->Addr());
  kept.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_THAT(kept.ReadAll(), StartsWith("HTTP/1.1 200 OK"));
}

TEST(Server, ShutdownLetsRequestsFinishAndClosesIdleOnes) {
  std::promise<void> entered, release;
  auto release_f = release.get_future().share();
  auto s = Serve([&](const ServerRequest& r) {
    if (r.path == "/slow") {
      entered.set_value();
      release_f.wait();
    }
    return ServerResponse::Text(200, "done");
  });
  Raw idle(s->Addr());
  idle.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_THAT(idle.ReadUntil("done"), HasSubstr("done"));
  Raw busy(s->Addr());
  busy.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  entered.get_future().wait();

  auto shut = std::async(std::launch::async, [&] { return s->Shutdown(Context::Background()); });
  EXPECT_EQ(idle.ReadAll(), "");  // closed at once
  release.set_value();
  const std::string got = busy.ReadAll();
  EXPECT_THAT(got, HasSubstr("Connection: close"));
  EXPECT_TRUE(got.ends_with("done"));
  EXPECT_TRUE(shut.get());
  EXPECT_TRUE(Is(s->Wait().error(), ErrServerClosed));
  EXPECT_EQ(s->Connections(), 0u);
}

TEST(Server, ShutdownPastItsContextClosesTheRest) {
  std::promise<void> entered;
  auto s = Serve([&](const ServerRequest& r) {
    entered.set_value();
    r.ctx.Wait();  // until the connection is closed
    return ServerResponse::Text(200, "late");
  });
  Raw busy(s->Addr());
  busy.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  entered.get_future().wait();
  auto [ctx, cancel] = WithTimeout(Context::Background(), 50ms);
  auto r = s->Shutdown(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded));
  EXPECT_EQ(busy.ReadAll(), "");
  EXPECT_EQ(s->Connections(), 0u);
}

TEST(Server, ManyConnectionsLeaveNoThreadOrDescriptor) {
  // The platform's shared tasks (the timer) start on first use.
  {
    auto warm = Serve(EchoHandler);
    Raw raw(warm->Addr());
    raw.Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_THAT(raw.ReadAll(), StartsWith("HTTP/1.1 200"));
  }
  const std::size_t threads_before = CountDir("/proc/self/task");
  const std::size_t fds_before = CountDir("/proc/self/fd");
  {
    auto s = Serve(EchoHandler);
    constexpr int kClients = 64;
    std::vector<std::unique_ptr<Raw>> open;
    // Half the clients stay connected without a word, half finish a request.
    for (int i = 0; i < kClients; ++i) {
      open.push_back(std::make_unique<Raw>(s->Addr()));
      if (i % 2 == 0) open.back()->Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    }
    for (int i = 0; i < kClients; i += 2) EXPECT_THAT(open[i]->ReadAll(), StartsWith("HTTP/1.1 200"));
    s->Close();
    for (int i = 1; i < kClients; i += 2) EXPECT_EQ(open[i]->ReadAll(), "");
    EXPECT_EQ(s->Connections(), 0u);
  }
  EXPECT_EQ(CountDir("/proc/self/task"), threads_before);
  EXPECT_EQ(CountDir("/proc/self/fd"), fds_before);
}

// Clients that connect per request, several at once, so the connections'
// tasks keep being handed to waiting workers while others end: every
// request is answered once, on its own connection, and the handler sees
// each exactly once.
TEST(Server, ConnectionsPerRequestAreEachServedOnce) {
  std::mutex mu;
  std::map<std::string, int> seen;
  auto s = Serve([&](const ServerRequest& r) {
    {
      std::lock_guard lk(mu);
      ++seen[r.Query("name")];
    }
    return EchoHandler(r);
  });
  constexpr int kClients = 6;
  constexpr int kEach = 40;
  std::vector<std::jthread> clients;
  std::atomic<int> answered{0};
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(Go("client", [&, c] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = fmt::format("{}-{}", c, i);
        Raw raw(s->Addr());
        raw.Send("GET /?name=" + name + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        const std::string got = raw.ReadAll();
        if (got.starts_with("HTTP/1.1 200") && got.find("X-Name: " + name + "\r\n") != std::string::npos) ++answered;
      }
    }));
  }
  clients.clear();
  EXPECT_EQ(answered, kClients * kEach);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kClients * kEach));
  for (const auto& [name, n] : seen) EXPECT_EQ(n, 1) << name;
  EXPECT_TRUE(s->Shutdown(Context::Background()));
  EXPECT_EQ(s->Connections(), 0u);
}

// When the system gives no thread for a connection, that connection is
// closed and the server goes on serving the next ones; shutdown still
// returns. A server whose accepting cannot start says so and closes.
TEST(Server, ConnectionWithoutATaskIsClosedAndServingGoesOn) {
  auto s = Serve(EchoHandler);
  platform::testing::FailTaskStarts(3, "http conn");
  for (int i = 0; i < 3; ++i) {
    Raw refused(s->Addr());
    refused.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(refused.ReadAll(), "") << i;
  }
  Raw served(s->Addr());
  served.Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(served.ReadAll(), StartsWith("HTTP/1.1 200 OK"));
  EXPECT_TRUE(s->Shutdown(Context::Background()));
  EXPECT_EQ(s->Connections(), 0u);

  platform::testing::FailTaskStarts(1, "http accept");
  auto dead = Serve(EchoHandler);
  auto why = dead->Wait();
  ASSERT_FALSE(why);
  EXPECT_FALSE(Is(why.error(), ErrServerClosed)) << why.error().Text();
  dead->Close();
  platform::testing::FailTaskStarts(0);
}

// Past the cap on connections from one address, a connection is closed at
// once. At the cap in all, a new connection takes the place of the oldest
// that has not sent a whole request; with every one in the way kept, it is
// closed at once. With a credential check, only a request it vouches for
// keeps its connection.
TEST(Server, ConnectionCaps) {
  const std::string ask = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string last = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  {
    SCOPED_TRACE("per peer");
    ServerOptions o;
    o.max_connections = 10;
    o.max_connections_per_peer = 2;
    auto s = Serve(EchoHandler, o);
    Raw held1(s->Addr()), held2(s->Addr());
    Raw refused(s->Addr());
    refused.Send(last);
    EXPECT_EQ(refused.ReadAll(), "");
    Raw other(s->Addr(), "127.0.0.3");
    other.Send(last);
    EXPECT_THAT(other.ReadAll(), StartsWith("HTTP/1.1 200"));
  }
  for (const bool vouched : {true, false}) {
    SCOPED_TRACE(vouched ? "in all" : "in all, no credential");
    ServerOptions o;
    o.max_connections = 2;
    if (!vouched) o.credential = [](const ServerRequest&) { return false; };
    auto s = Serve(EchoHandler, o);
    Raw silent(s->Addr()), asked(s->Addr());
    asked.Send(ask);
    ASSERT_THAT(asked.ReadUntil("body:"), StartsWith("HTTP/1.1 200"));
    Raw newcomer(s->Addr(), "127.0.0.2");
    newcomer.Send(ask);
    EXPECT_THAT(newcomer.ReadUntil("body:"), StartsWith("HTTP/1.1 200"));
    EXPECT_EQ(silent.ReadAll(), "") << "the oldest not kept made room";
    Raw next(s->Addr(), "127.0.0.2");
    next.Send(last);
    if (vouched) {
      EXPECT_EQ(next.ReadAll(), "") << "every connection in the way is kept";
    } else {
      EXPECT_THAT(next.ReadAll(), StartsWith("HTTP/1.1 200"));
      EXPECT_EQ(asked.ReadAll(), "") << "a request without a credential keeps nothing";
    }
  }
}

// A body that keeps trickling in is cut off when the request's deadline
// passes, although each byte comes well within the idle limit.
TEST(Server, SlowBodyIsCutOffByTheRequestDeadline) {
  std::atomic<int> handled{0};
  ServerOptions o;
  o.request_timeout = 200ms;
  o.idle_timeout = 30s;
  o.read_header_timeout = 30s;
  auto s = Serve(
      [&](const ServerRequest&) {
        ++handled;
        return ServerResponse::Text(200, "ok");
      },
      o);
  Raw slow(s->Addr());
  constexpr int kBody = 500;
  ASSERT_TRUE(slow.Send(fmt::format("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n", kBody)));
  int sent = 0;
  for (; sent < kBody && slow.Send("b"); ++sent) std::this_thread::sleep_for(10ms);
  EXPECT_LT(sent, kBody) << "the whole body got through";
  EXPECT_EQ(slow.ReadAll(), "");
  EXPECT_EQ(handled, 0);
}

// A request refused from its header is answered at once, before its body is
// sent; a route's body limit is below the server's.
TEST(Server, HeaderCheckAndRouteBodyLimit) {
  ServerOptions o;
  o.check_header = [](const ServerRequest& r) -> std::optional<ServerResponse> {
    EXPECT_EQ(r.body, "");
    if (r.Header("Authorization") != "Bearer good") return ServerResponse::Text(401, "no\n");
    return std::nullopt;
  };
  o.body_limit = [](const ServerRequest& r) -> std::size_t { return r.path == "/small" ? 10 : 1000; };
  auto s = Serve(EchoHandler, o);
  struct Case {
    const char* name;
    std::string request;
    const char* want;
  };
  const Case cases[] = {
      {"bad token, body never sent", "POST / HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer bad\r\nContent-Length: 900\r\n\r\n",
       "HTTP/1.1 401 Unauthorized"},
      {"no token", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 401 Unauthorized"},
      {"declared body past the route's limit",
       "POST /small HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer good\r\nContent-Length: 11\r\n\r\n",
       "HTTP/1.1 413"},
      {"chunked body past the route's limit",
       "POST /small HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer good\r\nTransfer-Encoding: chunked\r\n\r\n"
       "b\r\n" + std::string(11, 'c') + "\r\n0\r\n\r\n",
       "HTTP/1.1 413"},
      {"at the route's limit",
       "POST /small HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer good\r\nConnection: close\r\nContent-Length: 10\r\n\r\n" +
           std::string(10, 'c'),
       "HTTP/1.1 200 OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Raw raw(s->Addr());
    raw.Send(c.request);
    EXPECT_THAT(raw.ReadAll(), StartsWith(c.want));
  }
}

// A request that may not be served is answered from its header: the client
// waiting to be asked for its body is never asked, and none of it is read.
// One with a credential is asked and served.
TEST(Server, ContinueOnlyAfterTheHeaderCheck) {
  ServerOptions o;
  o.max_body_bytes = 32u << 20;
  std::atomic<int> handled{0};
  o.check_header = [](const ServerRequest& r) -> std::optional<ServerResponse> {
    if (r.Header("Cookie") != "session=good") return ServerResponse::Text(303, "sign in\n");
    return std::nullopt;
  };
  auto s = Serve(
      [&](const ServerRequest& r) {
        ++handled;
        return EchoHandler(r);
      },
      o);
  {
    Raw stranger(s->Addr());
    ASSERT_TRUE(stranger.Send("POST /snapshot HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                              "Content-Length: 31000000\r\n\r\n"));
    // The answer and the end of the connection come while the client has
    // sent no body byte at all.
    const std::string got = stranger.ReadAll();
    EXPECT_THAT(got, StartsWith("HTTP/1.1 303 See Other"));
    EXPECT_THAT(got, Not(HasSubstr("100 Continue")));
  }
  {
    Raw member(s->Addr());
    ASSERT_TRUE(member.Send("POST /snapshot HTTP/1.1\r\nHost: x\r\nCookie: session=good\r\nConnection: close\r\n"
                            "Expect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
    EXPECT_EQ(member.ReadUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(member.Send("hello"));
    const std::string got = member.ReadAll();
    EXPECT_THAT(got, StartsWith("HTTP/1.1 200 OK"));
    EXPECT_THAT(got, HasSubstr("body:hello"));
  }
  EXPECT_EQ(handled, 1);
}

// Each request carries a number of its own, the same in the checks of its
// header and in its handler, so the handler may keep what those checks
// found; two requests of one connection, and of two servers, never share
// one.
TEST(Server, EachRequestHasItsOwnNumberFromHeaderToHandler) {
  std::mutex mu;
  std::vector<std::pair<std::string, std::uint64_t>> seen;  // where, and the number there
  const auto note = [&](const char* where, const ServerRequest& r) {
    std::lock_guard lock(mu);
    seen.emplace_back(where, r.id);
  };
  ServerOptions o;
  o.check_header = [&](const ServerRequest& r) -> std::optional<ServerResponse> {
    note("header", r);
    return std::nullopt;
  };
  o.credential = [&](const ServerRequest& r) {
    note("credential", r);
    return false;
  };
  const auto handler = [&](const ServerRequest& r) {
    note("handler", r);
    return EchoHandler(r);
  };
  auto a = Serve(handler, o);
  auto b = Serve(handler, o);
  {
    Raw raw(a->Addr());
    ASSERT_TRUE(raw.Send("GET /1 HTTP/1.1\r\nHost: x\r\n\r\n"
                         "POST /2 HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi"));
    const std::string got = raw.ReadAll();
    EXPECT_THAT(got, StartsWith("HTTP/1.1 200 OK"));
    EXPECT_THAT(got, HasSubstr("body:hi"));
  }
  {
    Raw raw(b->Addr());
    ASSERT_TRUE(raw.Send("GET /3 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    EXPECT_THAT(raw.ReadAll(), StartsWith("HTTP/1.1 200 OK"));
  }
  std::lock_guard lock(mu);
  // Per request: header, credential, handler, in that order.
  ASSERT_EQ(seen.size(), 9u);
  std::set<std::uint64_t> numbers;
  for (std::size_t i = 0; i < seen.size(); i += 3) {
    SCOPED_TRACE(i / 3);
    EXPECT_EQ(seen[i].first, "header");
    EXPECT_EQ(seen[i + 1].first, "credential");
    EXPECT_EQ(seen[i + 2].first, "handler");
    EXPECT_NE(seen[i].second, 0u);
    EXPECT_EQ(seen[i + 1].second, seen[i].second);
    EXPECT_EQ(seen[i + 2].second, seen[i].second);
    numbers.insert(seen[i].second);
  }
  EXPECT_EQ(numbers.size(), 3u);
}

// Asks for a body with "Expect: 100-continue" and tells whether the server
// admitted it (asked for it) or not (closed with its answer, returned in
// refusal).
bool AskToSend(Raw& c, std::string_view header, std::string* refusal = nullptr) {
  EXPECT_TRUE(c.Send(header));
  const std::string got = c.ReadUntil("\r\n\r\n");
  // A request without a body may have its answer right behind.
  if (got.starts_with("HTTP/1.1 100 Continue\r\n\r\n")) return true;
  if (refusal != nullptr) *refusal = got + c.ReadAll();
  return false;
}

// Strangers filling their class are refused with 503 while a request with a
// credential is still served; the class takes strangers again once a
// request of theirs has ended.
TEST(Server, RequestClassesKeepRoomForCredentials) {
  ServerOptions o;
  o.credential = [](const ServerRequest& r) { return r.Header("Authorization") == "Bearer good"; };
  o.without_credential.max_requests = 2;
  o.with_credential.max_requests = 1;
  o.retry_after = std::chrono::seconds(7);
  auto s = Serve(EchoHandler, o);
  const std::string slow = "POST /slow HTTP/1.1\r\nHost: x\r\nConnection: close\r\nExpect: 100-continue\r\n"
                           "Content-Length: 4\r\n\r\n";
  const std::string member = "POST /member HTTP/1.1\r\nHost: x\r\nConnection: close\r\nExpect: 100-continue\r\n"
                             "Authorization: Bearer good\r\nContent-Length: 4\r\n\r\n";
  Raw a(s->Addr()), b(s->Addr());
  ASSERT_TRUE(AskToSend(a, slow));
  ASSERT_TRUE(AskToSend(b, slow));
  {
    Raw c(s->Addr());
    std::string refusal;
    EXPECT_FALSE(AskToSend(c, slow, &refusal));
    EXPECT_THAT(refusal, StartsWith("HTTP/1.1 503 Service Unavailable"));
    EXPECT_THAT(refusal, HasSubstr("Retry-After: 7\r\n"));
  }
  {
    Raw m(s->Addr());
    ASSERT_TRUE(AskToSend(m, member));
    m.Send("body");
    EXPECT_THAT(m.ReadAll(), StartsWith("HTTP/1.1 200 OK"));
  }
  // A stranger's request ends (its connection closes after the answer): the
  // next stranger is taken.
  a.Send("done");
  EXPECT_THAT(a.ReadAll(), HasSubstr("body:done"));
  Raw d(s->Addr());
  ASSERT_TRUE(AskToSend(d, slow));
  d.Send("more");
  EXPECT_THAT(d.ReadAll(), HasSubstr("body:more"));
  b.Send("last");
  EXPECT_THAT(b.ReadAll(), HasSubstr("body:last"));
}

// The bodies a class holds at once stay within its budget: a declared length
// (or a chunked body's limit) that does not fit is refused before the body,
// and fits again once the bodies before it are done.
TEST(Server, BodyBudgetAcrossConnections) {
  ServerOptions o;
  o.max_body_bytes = 100;
  o.credential = [](const ServerRequest& r) { return r.Header("Authorization") == "Bearer good"; };
  o.without_credential.body_budget = 100;
  o.with_credential.body_budget = 100;
  auto s = Serve(EchoHandler, o);
  const auto ask = [](std::size_t length, const char* extra = "") {
    return fmt::format("POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nExpect: 100-continue\r\n{}"
                       "Content-Length: {}\r\n\r\n",
                       extra, length);
  };
  Raw first(s->Addr());
  ASSERT_TRUE(AskToSend(first, ask(60)));
  struct Case {
    const char* name;
    std::string header;
    bool admitted;
  };
  const Case cases[] = {
      {"over what is left", ask(50), false},
      {"chunked holds its limit",
       "POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n", false},
      {"what is left", ask(40), true},
      {"no body", "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nExpect: 100-continue\r\n\r\n", true},
      {"the other class has its own", ask(90, "Authorization: Bearer good\r\n"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Raw r(s->Addr());
    std::string refusal;
    EXPECT_EQ(AskToSend(r, c.header, &refusal), c.admitted);
    if (!c.admitted) EXPECT_THAT(refusal, StartsWith("HTTP/1.1 503"));
  }
  first.Send(std::string(60, 'f'));
  EXPECT_THAT(first.ReadAll(), StartsWith("HTTP/1.1 200 OK"));
  Raw again(s->Addr());
  ASSERT_TRUE(AskToSend(again, ask(50)));
  again.Send(std::string(50, 'a'));
  EXPECT_THAT(again.ReadAll(), HasSubstr("body:" + std::string(50, 'a')));
}

// A connection the test feeds by hand: a read waits for the next piece, or
// for its context to end.
class Pipe final : public net::Conn {
 public:
  void Put(std::string piece) {
    std::lock_guard lk(mu_);
    pieces_.push_back(std::move(piece));
    cv_.notify_all();
  }
  // Waits until a read waits with every piece handed out.
  void WaitStarved() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return reading_ && pieces_.empty(); });
  }
  std::string Out() {
    std::lock_guard lk(mu_);
    return out_;
  }
  // Whether the context of the last read has ended: the server gave up on
  // it. A fake clock's timer ends it before Advance returns.
  bool ReadEnded() {
    std::lock_guard lk(mu_);
    return last_.Done();
  }

  Result<std::size_t> Read(const Context& ctx, std::span<std::uint8_t> buf) override {
    const auto wake = ctx.OnDone([this] {
      std::lock_guard lk(mu_);
      cv_.notify_all();
    });
    std::unique_lock lk(mu_);
    last_ = ctx;
    reading_ = true;
    cv_.notify_all();
    cv_.wait(lk, [&] { return !pieces_.empty() || ctx.Done(); });
    reading_ = false;
    lk.unlock();
    ctx.StopCallback(wake);
    lk.lock();
    if (pieces_.empty()) return Fail(*ctx.Err());
    std::string& p = pieces_.front();
    const std::size_t n = std::min(buf.size(), p.size());
    std::copy_n(p.begin(), n, buf.begin());
    p.erase(0, n);
    if (p.empty()) pieces_.erase(pieces_.begin());
    return n;
  }
  Result<std::size_t> Write(const Context&, std::span<const std::uint8_t> data) override {
    std::lock_guard lk(mu_);
    out_.append(reinterpret_cast<const char*>(data.data()), data.size());
    return data.size();
  }
  Result<void> Close() override { return {}; }
  net::Addr LocalAddr() const override { return {}; }
  net::Addr RemoteAddr() const override { return {net::IP::V4(127, 0, 0, 1), 1234}; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> pieces_;
  bool reading_ = false;
  Context last_ = Context::Background();
  std::string out_;
};

// A body is dropped when a window of the server's clock passes with fewer
// bytes than the minimum rate asks; a steady one goes on past the window.
TEST(Server, BodySlowerThanTheMinimumRateIsDropped) {
  struct Case {
    const char* name;
    std::size_t first_window;  // body bytes sent before the window ends
    bool served;
  };
  const Case cases[] = {
      {"below the rate", 99, false},
      {"nothing", 0, false},
      {"at the rate", 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::FakeClock clock;
    ServerOptions o;
    o.clock = &clock;
    o.min_body_rate = 50;
    o.rate_window = std::chrono::seconds(2);
    Pipe conn;
    std::atomic<int> handled{0};
    auto [ctx, cancel] = WithCancel(Context::Background());
    auto served = std::async(std::launch::async, [&, ctx = ctx] {
      ServeConn(ctx, conn,
                [&](const ServerRequest& r) {
                  ++handled;
                  return EchoHandler(r);
                },
                o);
    });
    conn.Put("POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 300\r\n\r\n");
    conn.WaitStarved();
    if (c.first_window > 0) {
      conn.Put(std::string(c.first_window, 'a'));
      conn.WaitStarved();
    }
    // The read now waiting is bounded by the window's end.
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(std::chrono::seconds(2));
    if (c.served) {
      // The next window gets the rest.
      ASSERT_TRUE(clock.WaitForTimers(1));
      conn.WaitStarved();
      conn.Put(std::string(300 - c.first_window, 'b'));
    }
    // Only a guard against a test hanging; no case depends on it.
    if (served.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the connection is still served";
      cancel();
    }
    EXPECT_EQ(handled, c.served ? 1 : 0);
    if (c.served) {
      EXPECT_THAT(conn.Out(), StartsWith("HTTP/1.1 200 OK"));
    } else {
      EXPECT_EQ(conn.Out(), "");
    }
  }
}

// A kept-alive connection waits for its next request as long as its last
// request's class allows.
TEST(Server, IdleWaitFollowsTheLastRequestsClass) {
  struct Case {
    const char* name;
    const char* auth;
    std::chrono::seconds wait;
  };
  const Case cases[] = {
      {"stranger", "", std::chrono::seconds(3)},
      {"with a credential", "Authorization: Bearer good\r\n", std::chrono::seconds(120)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::FakeClock clock;
    ServerOptions o;
    o.clock = &clock;
    o.idle_timeout = std::chrono::seconds(120);
    o.credential = [](const ServerRequest& r) { return r.Header("Authorization") == "Bearer good"; };
    o.without_credential.idle_timeout = std::chrono::seconds(3);
    Pipe conn;
    auto [ctx, cancel] = WithCancel(Context::Background());
    auto served = std::async(std::launch::async, [&, ctx = ctx] { ServeConn(ctx, conn, EchoHandler, o); });
    conn.Put(fmt::format("GET / HTTP/1.1\r\nHost: x\r\n{}\r\n", c.auth));
    // Answered, and waiting for the next request on a timer.
    conn.WaitStarved();
    ASSERT_TRUE(clock.WaitForTimers(1));
    EXPECT_THAT(conn.Out(), StartsWith("HTTP/1.1 200 OK"));
    // The wait ends exactly then: not a moment before (an earlier deadline's
    // timer may fire on the way and must not end it), and then at once.
    clock.Advance(c.wait - 1ms);
    EXPECT_FALSE(conn.ReadEnded());
    clock.Advance(1ms);
    EXPECT_TRUE(conn.ReadEnded());
    // Only a guard against a test hanging; no case depends on it.
    if (served.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the connection is still open";
      cancel();
    }
  }
}

// A connection whose reads hand out the given pieces in turn, then the end;
// what the server writes is kept.
class Pieces final : public net::Conn {
 public:
  explicit Pieces(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  Result<std::size_t> Read(const Context&, std::span<std::uint8_t> buf) override {
    while (next_ < pieces_.size() && pieces_[next_].empty()) ++next_;
    if (next_ == pieces_.size()) return Fail(ErrEOF);
    std::string& p = pieces_[next_];
    const std::size_t n = std::min(buf.size(), p.size());
    std::copy_n(p.begin(), n, buf.begin());
    p.erase(0, n);
    return n;
  }
  Result<std::size_t> Write(const Context&, std::span<const std::uint8_t> data) override {
    out.append(reinterpret_cast<const char*>(data.data()), data.size());
    return data.size();
  }
  Result<void> Close() override { return {}; }
  net::Addr LocalAddr() const override { return {}; }
  net::Addr RemoteAddr() const override { return {net::IP::V4(127, 0, 0, 1), 1234}; }

  std::string out;

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
};

// Pipelined chunked requests read the same however the bytes are cut into
// reads: at every single split point, and in steady small pieces. An empty
// chunked body ends with its last chunk alone, the case where a parser told
// of fewer bytes than it has already looked at goes wrong.
TEST(Server, PipelinedChunkedRequestsAtEverySplit) {
  const std::string in =
      "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
      "POST /b HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Trailer: 1\r\n\r\n"
      "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;ext=1\r\nz\r\n0\r\n\r\n"
      "GET /d HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  // The answers without their Date lines, which may differ from run to run.
  auto serve = [](std::vector<std::string> pieces) {
    Pieces conn(std::move(pieces));
    ServeConn(Context::Background(), conn, EchoHandler);
    std::string out;
    std::string_view rest = conn.out;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl == std::string_view::npos ? rest.size() : nl + 1);
      if (!line.starts_with("Date: ")) out += line;
      rest.remove_prefix(line.size());
    }
    return out;
  };
  const std::string want = serve({in});
  for (const char* body : {"body:HTTP/1.1", "body:abc", "body:z"}) ASSERT_THAT(want, HasSubstr(body));
  ASSERT_THAT(want, HasSubstr("X-Path: /d"));
  for (std::size_t k = 1; k < in.size(); ++k) {
    ASSERT_EQ(serve({in.substr(0, k), in.substr(k)}), want) << "split at " << k;
  }
  for (std::size_t size = 1; size <= 8; ++size) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < in.size(); at += size) pieces.push_back(in.substr(at, size));
    ASSERT_EQ(serve(std::move(pieces)), want) << "pieces of " << size;
  }
}

// A listener that counts the connections its Accept hands out, passing the
// hand-off on to the listener beneath.
class CountingListener final : public net::Listener {
 public:
  CountingListener(std::unique_ptr<net::Listener> inner, std::shared_ptr<std::atomic<int>> accepted)
      : inner_(std::move(inner)), accepted_(std::move(accepted)) {}
  Result<std::unique_ptr<net::Conn>> Accept(const Context& ctx) override {
    auto c = inner_->Accept(ctx);
    if (c) ++*accepted_;
    return c;
  }
  Result<void> Close() override { return inner_->Close(); }
  net::Addr Addr() const override { return inner_->Addr(); }
  bool HandTo(net::Taker* taker) override { return inner_->HandTo(taker); }

 private:
  const std::unique_ptr<net::Listener> inner_;
  const std::shared_ptr<std::atomic<int>> accepted_;
};

std::unique_ptr<net::FirstByteListener> AwaitingListener(Clock* clock = nullptr, net::ListenOptions opts = {}) {
  auto tcp = net::ListenTCP(*net::Addr::Parse("127.0.0.1:0"), opts);
  EXPECT_TRUE(tcp) << tcp.error().Text();
  auto l = net::AwaitFirstByte(std::move(*tcp), 10s, clock);
  EXPECT_TRUE(l) << l.error().Text();
  return std::move(*l);
}

// Serves through l under a cap of 2 per peer: its connections all come
// from the listener's task, a third from one peer is refused, another
// peer is served, and Shutdown leaves none.
void ServeWithinTheCaps(std::unique_ptr<net::FirstByteListener> l) {
  const std::string ask = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string last = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  auto accepted = std::make_shared<std::atomic<int>>(0);
  ServerOptions o;
  o.max_connections_per_peer = 2;
  auto s = Server::Start(std::make_unique<CountingListener>(std::move(l), accepted), EchoHandler, o);
  for (int i = 0; i < 20; ++i) {
    Raw raw(s->Addr());
    raw.Send(last);
    EXPECT_THAT(raw.ReadAll(), StartsWith("HTTP/1.1 200")) << i;
  }
  EXPECT_EQ(accepted->load(), 0) << "handed out through Accept";

  Raw held1(s->Addr()), held2(s->Addr());
  for (Raw* held : {&held1, &held2}) {
    held->Send(ask);
    ASSERT_THAT(held->ReadUntil("body:"), StartsWith("HTTP/1.1 200"));
  }
  Raw refused(s->Addr());
  refused.Send(last);
  EXPECT_EQ(refused.ReadAll(), "") << "past the peer's cap";
  Raw other(s->Addr(), "127.0.0.3");
  other.Send(last);
  EXPECT_THAT(other.ReadAll(), StartsWith("HTTP/1.1 200"));
  EXPECT_TRUE(s->Shutdown(Context::Background()));
  EXPECT_EQ(s->Connections(), 0u);
}

// Over a listener with an accepting task of its own, a connection whose
// bytes are in is handed to the server from that task, without a wake-up of
// the server's own accepting task, and within the same caps; so too over a
// socket that holds each connection until its bytes are in, as the web
// port's does.
TEST(ServerOverFirstByte, ConnectionsComeFromTheListenersTaskWithinTheCaps) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held until the bytes are in" : "accepted at once");
    ServeWithinTheCaps(AwaitingListener(nullptr, {.clients_speak_first = held}));
  }
}

// At the cap, a client that connects and says nothing waits in the
// first-byte listener, taking no place of the server's, and is dropped when
// its wait ends; the connection being served is not disturbed.
TEST(ServerOverFirstByte, ASilentClientAtTheCapTakesNoPlace) {
  platform::testing::FakeClock clock;
  auto l = AwaitingListener(&clock);
  const net::FirstByteListener& waiting = *l;
  std::promise<void> entered, release;
  auto release_f = release.get_future().share();
  ServerOptions o;
  o.max_connections = 1;
  auto s = Server::Start(std::move(l), [&](const ServerRequest& r) {
    if (r.path == "/slow") {
      entered.set_value();
      release_f.wait();
    }
    return ServerResponse::Text(200, "done");
  }, o);
  Raw busy(s->Addr());
  busy.Send("GET /slow HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  entered.get_future().wait();
  Raw silent(s->Addr());
  while (waiting.Waiting() != 1) std::this_thread::yield();
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(10s);
  EXPECT_EQ(silent.ReadAll(), "");
  Raw newcomer(s->Addr(), "127.0.0.2");
  newcomer.Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(newcomer.ReadAll(), "") << "the one connection has sent its request: kept";
  release.set_value();
  EXPECT_TRUE(busy.ReadAll().ends_with("done"));
  EXPECT_TRUE(s->Shutdown(Context::Background()));
}

// A listener whose connections the test hands over itself, as a listener's
// own task does.
class HandingListener final : public net::Listener {
 public:
  Result<std::unique_ptr<net::Conn>> Accept(const Context&) override {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return closed; });
    return Fail(net::ErrListenerClosed);
  }
  Result<void> Close() override {
    std::lock_guard lk(mu);
    closed = true;
    cv.notify_all();
    return {};
  }
  net::Addr Addr() const override { return {}; }
  bool HandTo(net::Taker* t) override {
    taker = t;
    return true;
  }
  void WaitClosed() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return closed; });
  }

  net::Taker* taker = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;  // guarded by mu
};

// A connection handed over while the server stops (the listener's task may
// be in a hand-off when Shutdown begins, which closing the listener waits
// for) is closed, not served, and Shutdown still lets the request in
// progress finish.
TEST(ServerOverFirstByte, AHandOffDuringShutdownIsClosed) {
  auto owned = std::make_unique<HandingListener>();
  HandingListener& l = *owned;
  std::promise<void> entered, release;
  auto release_f = release.get_future().share();
  auto s = Server::Start(std::move(owned), [&](const ServerRequest& r) {
    if (r.path == "/slow") {
      entered.set_value();
      release_f.wait();
    }
    return ServerResponse::Text(200, "done");
  });
  ASSERT_NE(l.taker, nullptr);
  auto pair = net::ListenTCP(*net::Addr::Parse("127.0.0.1:0"));
  ASSERT_TRUE(pair) << pair.error().Text();
  const auto hand = [&] {
    auto c = (*pair)->Accept(Context::Background());
    ASSERT_TRUE(c) << c.error().Text();
    EXPECT_EQ(l.taker->Take(std::move(*c)), nullptr) << "a server gives back none";
  };
  ASSERT_TRUE(l.taker->Room());
  Raw busy((*pair)->Addr());
  hand();
  busy.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  entered.get_future().wait();

  auto shut = std::async(std::launch::async, [&] { return s->Shutdown(Context::Background()); });
  l.WaitClosed();
  EXPECT_FALSE(l.taker->Room());
  Raw late((*pair)->Addr());
  hand();
  late.Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(late.ReadAll(), "");
  release.set_value();
  EXPECT_TRUE(busy.ReadAll().ends_with("done"));
  EXPECT_TRUE(shut.get());
  EXPECT_EQ(s->Connections(), 0u);
}

TEST(Server, ListenAddresses) {
  auto any = Server::Listen(":0", EchoHandler);
  ASSERT_TRUE(any) << any.error().Text();
  EXPECT_NE((*any)->Addr().port, 0);
  EXPECT_FALSE(Server::Listen("127.0.0.1", EchoHandler));
  EXPECT_FALSE(Server::Listen("127.0.0.1:99999", EchoHandler));
  EXPECT_FALSE(Server::Listen("example.org:80", EchoHandler));
}

TEST(Server, Curl) {
  if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/curl";
  auto s = Serve(EchoHandler);
  const std::string body(300000, 'q');
  const auto path = std::filesystem::temp_directory_path() / ("server_test_body_" + std::to_string(::getpid()));
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
  }
  const std::string cmd = fmt::format(
      "/usr/bin/curl -s -S -m 20 -H 'Expect: 100-continue' --data-binary @{} -D - -o /dev/null {} 2>&1; "
      "/usr/bin/curl -s -S -m 20 -I {} 2>&1",
      path.string(), URL(*s, "/up?name=curl"), URL(*s, "/head"));
  const std::string out = platform::testing::Run(cmd).out;
  std::filesystem::remove(path);
  EXPECT_THAT(out, HasSubstr("HTTP/1.1 100 Continue"));
  EXPECT_THAT(out, HasSubstr("X-Name: curl"));
  EXPECT_THAT(out, HasSubstr(fmt::format("Content-Length: {}", body.size() + 5)));
  EXPECT_THAT(out, HasSubstr("X-Method: HEAD"));
  EXPECT_THAT(out, HasSubstr("Content-Length: 5"));
}

}  // namespace
}  // namespace platform::http
