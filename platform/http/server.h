#pragma once
// Server answers HTTP/1.1 requests on the connections of a listener, one task
// per connection, each request handed to one Handler that returns the whole
// answer. Routing and middleware are the program's own: a Handler wraps
// another.
//
//   auto s = Server::Listen("127.0.0.1:0", [](const ServerRequest& r) {
//     return ServerResponse::Text(200, "hello " + r.path + "\n");
//   });
//   (*s)->Addr();                   // the bound address, with its port
//   (*s)->Shutdown(ctx);            // lets requests in progress finish
//
// Limits, each from ServerOptions: the request's header must arrive within
// read_header_timeout of the connection's first byte (of the first byte of a
// later request on a kept-alive connection), and its header and body together
// within request_timeout; a kept-alive connection waits at most idle_timeout
// for its next request; a header above max_header_bytes is answered 431, a
// body above max_body_bytes (or the body_limit of its route) 413, a malformed
// request 400, a body framed by a transfer coding other than one "chunked"
// 501 (400 when the list of codings does not parse), each then closed. A stalled body upload or a client that does
// not read its answer is dropped after idle_timeout without progress, a
// request past its deadline at once. A connection past
// max_connections_per_peer from one IP address is closed when accepted; one
// past max_connections takes the place of the oldest that has not yet sent
// a whole request (one that credential vouches for, when it is set), as
// platform/net/capped.h says, and with none such is closed too. Such a
// request also asks the listeners beneath to keep its connection
// (Conn::Keep). check_header may answer a request from its header alone, before
// a "100 Continue" and before any body byte is waited for. Requests are then
// counted in a class (with or without a credential, as credential sorts
// them), each with its own caps on requests in progress, the body bytes they
// hold and their deadline; a body slower than min_body_rate is dropped. A
// body of a MiB or more hands its memory back to the system once its handler
// has returned. HEAD is answered with the header the same GET would get (its
// Content-Length too) and no body.
//
// Thread-safety: the Handler is called concurrently from the connection
// tasks; every method of Server may be called from any task.
// Lifetime: the destructor closes the server (as Close) and joins every task;
// a Handler that blocks must watch its request's ctx, which ends when the
// connection or the server is closed. Close, Shutdown and the destructor wait
// for the handlers, so a Handler must not call them itself.
// Errors: Wait gives ErrServerClosed after Close or Shutdown, or the
// listener's error that ended accepting; Shutdown gives the context's error
// when it ended before every connection had finished.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/client.h"
#include "platform/net/capped.h"
#include "platform/net/ip.h"
#include "platform/net/tcp.h"

namespace platform::http {

extern const Error ErrServerClosed;  // "http: Server closed"

struct ServerRequest {
  std::string method;
  std::string target;     // path and query as sent
  std::string path;       // the target's path, percent-decoded
  std::string raw_query;  // after the "?", as sent
  Headers headers;
  std::string body;
  net::Addr remote;
  bool tls = false;  // the request arrived over TLS
  // Ends when the connection or the server is closed.
  Context ctx = Context::Background();
  // Tells this request from every other a server of the process was given,
  // from its header's checks to its answer, so a handler can keep what
  // those checks found; 0 for a request no server read.
  std::uint64_t id = 0;

  // The first header of that name (any letter case), or empty.
  [[nodiscard]] std::string Header(std::string_view name) const;
  // The first value of a query parameter, decoded ("+" is a blank), or empty.
  [[nodiscard]] std::string Query(std::string_view name) const;
};

struct ServerResponse {
  int status = 200;
  Headers headers;
  std::string body;

  // The first header of that name (any letter case), or empty.
  [[nodiscard]] std::string Header(std::string_view name) const;
  // Replaces every header of that name with one of this value.
  void SetHeader(std::string_view name, std::string value);

  // A plain-text answer ("text/plain; charset=utf-8").
  [[nodiscard]] static ServerResponse Text(int status, std::string body);
};

using Handler = std::function<ServerResponse(const ServerRequest&)>;

struct ServerOptions {
  std::chrono::milliseconds read_header_timeout{std::chrono::seconds(10)};
  // The whole request, header and body, from its first byte.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(60)};
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(120)};
  std::size_t max_header_bytes = 1u << 20;
  std::size_t max_body_bytes = 8u << 20;
  // Connections open at once, in all and from one IP address (see above),
  // and the places they share with other listeners (none: these caps
  // alone).
  std::size_t max_connections = 256;
  std::size_t max_connections_per_peer = 64;
  std::shared_ptr<net::ConnectionPool> pool;
  // Called with a request whose header has arrived and whose body is not
  // read yet (empty): an answer it gives is sent in place of the Handler's,
  // and the connection then closes with the body unread. For checks that
  // need no body, such as a credential in a header.
  std::function<std::optional<ServerResponse>(const ServerRequest& req)> check_header;
  // The body limit of a request, from its header (its route, say); the
  // smaller of it and max_body_bytes applies.
  std::function<std::size_t(const ServerRequest& req)> body_limit;
  // The answer to a request whose body is over its limit, for servers whose
  // clients expect their own error form; none: 413 in plain text.
  std::function<ServerResponse(const ServerRequest& req)> too_large;
  // Where the server reports what it cannot tell a client (accept errors, a
  // handler that threw); none: nowhere.
  std::function<void(std::string_view line)> log;

  // Caps on one class of requests, counted from the moment a request's
  // header has passed check_header and its body limit until it is answered.
  // A request past either cap is answered 503 with Retry-After before its
  // body is read, and the connection closes.
  struct RequestClass {
    // Requests of the class in progress at once; 0: no cap.
    std::size_t max_requests = 0;
    // Body bytes the class's requests in progress may hold at once. A
    // request holds its declared length (a chunked one its body limit)
    // until its handler has returned; 0: no cap.
    std::size_t body_budget = 0;
    // From the request's first byte to its body's last, in place of
    // request_timeout when shorter; 0: request_timeout.
    std::chrono::milliseconds request_timeout{0};
    // How long a kept-alive connection waits for its next request after
    // one of the class, in place of idle_timeout when shorter; 0:
    // idle_timeout.
    std::chrono::milliseconds idle_timeout{0};
  };
  // Sorts requests by their header: true for one that carries a valid
  // credential, which then counts in with_credential, else in
  // without_credential. None: every request is without. Strangers filling
  // their class leave the other's room.
  std::function<bool(const ServerRequest& req)> credential;
  RequestClass with_credential;
  RequestClass without_credential;
  // The seconds a 503 of a full class asks the client to wait.
  std::chrono::seconds retry_after{5};
  // A body that brings fewer than min_body_rate bytes a second, counted
  // over each rate_window from its start, is dropped with its connection;
  // 0: no minimum.
  std::size_t min_body_rate = 0;
  std::chrono::milliseconds rate_window{std::chrono::seconds(10)};
  // Every deadline above is measured on it; null: SystemClock().
  Clock* clock = nullptr;
};

class Server {
 public:
  // Serves the connections of listener from now on.
  [[nodiscard]] static std::unique_ptr<Server> Start(std::unique_ptr<net::Listener> listener, Handler handler,
                                                     ServerOptions opts = {});
  // Listens on TCP at addr ("127.0.0.1:0", "[::1]:8080", ":8750" for every
  // address) and serves it.
  [[nodiscard]] static Result<std::unique_ptr<Server>> Listen(std::string_view addr, Handler handler,
                                                              ServerOptions opts = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The listener's address, with the port the system chose.
  [[nodiscard]] net::Addr Addr() const;

  // Stops accepting, closes idle connections, lets requests in progress be
  // answered (their connections then close), and waits for every task. When
  // ctx ends first, the rest are closed as by Close and ctx's error returned.
  [[nodiscard]] Result<void> Shutdown(const Context& ctx);
  // Stops accepting, closes every connection at once and waits for every
  // task.
  void Close();
  // Blocks until accepting has ended; why it ended.
  [[nodiscard]] Result<void> Wait();

  // Connections open now (for tests and status pages).
  [[nodiscard]] std::size_t Connections() const;
  // Requests begun on its connections since it started (counted as their
  // first bytes arrive, answered or not), so a caller can tell a busy spell
  // from a quiet one.
  [[nodiscard]] std::uint64_t Requests() const;

  struct State;

 private:
  explicit Server(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// Serves one connection on the caller's task until it closes, ctx ends or
// the client is done; for servers with their own accepting (tests).
void ServeConn(const Context& ctx, net::Conn& conn, const Handler& handler, const ServerOptions& opts = {});

}  // namespace platform::http
