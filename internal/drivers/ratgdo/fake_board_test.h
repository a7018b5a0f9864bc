#pragma once
// A ratgdo board for the package's tests, on 127.0.0.1 at a free port: each
// connection's request is recorded; "GET /events" is answered with the
// status set (200 by default) and then with every chunk the test sends,
// until it ends the stream; any other request with the command status set.
// A password, when set, is asked for as basic authentication (401 without
// it).
//
// Thread-safety: every method may be called from any task; the board
// answers on its own tasks.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/context.h"
#include "platform/http/client.h"
#include "platform/json.h"
#include "platform/net/tcp.h"
#include "platform/task_group.h"

namespace brivanta::drivers::ratgdo::testing {

class fakeBoard {
 public:
  fakeBoard() {
    auto l = platform::net::ListenTCP(*platform::net::Addr::Parse("127.0.0.1:0"));
    listener_ = std::move(*l);
    (void)tasks_.Go("fake ratgdo", [this] { accept(); }, [this] { (void)listener_->Close(); });
  }
  ~fakeBoard() {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    tasks_.Cancel();
    tasks_.Wait();
  }

  [[nodiscard]] std::string Host() const { return listener_->Addr().String(); }

  void SetPassword(std::string p) { std::lock_guard lk(mu_); password_ = std::move(p); }
  void SetEventsStatus(int s) { std::lock_guard lk(mu_); eventsStatus_ = s; }
  void SetCommandStatus(int s) { std::lock_guard lk(mu_); commandStatus_ = s; }
  // Bytes for the open (or next) stream; "" ends it.
  void Send(std::string bytes) {
    {
      std::lock_guard lk(mu_);
      chunks_.push_back(std::move(bytes));
    }
    cv_.notify_all();
  }
  // An SSE event with its data.
  void Event(const std::string& name, const std::string& data) { Send(fmt::format("event: {}\ndata: {}\n\n", name, data)); }

  // The request lines seen so far ("GET /events"), and their Authorization headers.
  [[nodiscard]] std::vector<std::string> Requests() const { std::lock_guard lk(mu_); return requests_; }
  [[nodiscard]] std::vector<std::string> Auths() const { std::lock_guard lk(mu_); return auths_; }
  // Waits (bounded) until n streams were opened.
  bool WaitStreams(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(30), [&] { return streams_ >= n; });
  }

 private:
  void accept() {
    for (;;) {
      auto c = listener_->Accept(platform::Context::Background());
      if (!c) return;
      std::shared_ptr<platform::net::Conn> conn = std::move(*c);
      (void)tasks_.Go("fake ratgdo conn", [this, conn] { serve(*conn); }, [conn] { (void)conn->Close(); });
    }
  }

  bool write(platform::net::Conn& c, const std::string& s) {
    auto r = c.Write(platform::Context::Background(),
                     std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    return r.has_value();
  }

  void serve(platform::net::Conn& c) {
    std::string head;
    std::uint8_t buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      auto n = c.Read(platform::Context::Background(), buf);
      if (!n || *n == 0) return;
      head.append(reinterpret_cast<const char*>(buf), *n);
    }
    const std::string line = head.substr(0, head.find(' ', head.find(' ') + 1));
    std::string auth;
    if (auto at = head.find("\r\nAuthorization: "); at != std::string::npos) {
      auth = head.substr(at + 17, head.find("\r\n", at + 2) - at - 17);
    }
    std::unique_lock lk(mu_);
    requests_.push_back(line);
    auths_.push_back(auth);
    if (!password_.empty()) {
      const std::string pair = ":" + password_;
      const std::string want =
          "Basic " + platform::json::Base64(std::span(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()));
      if (auth != want) {
        lk.unlock();
        (void)write(c, "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
      }
    }
    if (line != "GET /events") {
      const int st = commandStatus_;
      lk.unlock();
      (void)write(c, fmt::format("HTTP/1.1 {} {}\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", st,
                                 platform::http::StatusText(st)));
      return;
    }
    const int st = eventsStatus_;
    ++streams_;
    cv_.notify_all();
    if (st != 200) {
      lk.unlock();
      (void)write(c, fmt::format("HTTP/1.1 {} {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", st,
                                 platform::http::StatusText(st)));
      return;
    }
    lk.unlock();
    if (!write(c, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n")) return;
    lk.lock();
    for (;;) {
      cv_.wait(lk, [&] { return stopping_ || !chunks_.empty(); });
      if (stopping_) return;
      std::string bytes = std::move(chunks_.front());
      chunks_.pop_front();
      if (bytes.empty()) return;
      lk.unlock();
      const bool ok = write(c, bytes);
      lk.lock();
      if (!ok) return;
    }
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  std::string password_;
  int eventsStatus_ = 200, commandStatus_ = 200, streams_ = 0;
  std::deque<std::string> chunks_;
  std::vector<std::string> requests_, auths_;
  bool stopping_ = false;

  std::unique_ptr<platform::net::Listener> listener_;
  platform::TaskGroup tasks_;  // last
};

}  // namespace brivanta::drivers::ratgdo::testing
