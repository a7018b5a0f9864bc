#pragma once
// Test support for the mail receiver: a Server on a loopback port that
// records what it delivers and logs, and a plain socket client that speaks
// SMTP line by line.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/mailin/server.h"
#include "platform/json.h"
#include "platform/net/test_peer.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::mailin::testing {

inline constexpr char kDomain[] = "cams.example";
inline constexpr char kPassword[] = "s3cret pass";

inline std::string B64(std::string_view s) {
  return platform::json::Base64(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// The AUTH PLAIN response: no authorisation identity, the user, the password.
inline std::string Plain(std::string_view user, std::string_view password) {
  std::string r(1, '\0');
  r += user;
  r += '\0';
  r += password;
  return B64(r);
}

// A Server on 127.0.0.1 with a fake clock (or the system's), serving from a
// task of its own until the harness goes. Mailboxes named "cam-..." exist.
class Harness {
 public:
  struct Options {
    bool fake_clock = true;
    std::function<void(Server&)> setup;  // after the defaults
  };

  Harness() : Harness(Options{}) {}
  explicit Harness(Options o) {
    auto [c, stop] = platform::WithCancel(platform::Context::Background());
    ctx = c;
    cancel = stop;
    s.Domain = kDomain;
    s.Password = kPassword;
    s.Timeout = std::chrono::seconds(60);
    if (o.fake_clock) s.Clock = &clock;
    s.Known = [](std::string_view box) { return box.starts_with("cam-"); };
    s.Deliver = [this](const Mail& m) {
      std::lock_guard lk(mu);
      mails.push_back(m);
    };
    s.Logf = [this](std::string_view line) {
      std::lock_guard lk(mu);
      logs.emplace_back(line);
    };
    if (o.setup) o.setup(s);
    auto l = platform::net::ListenTCP(*platform::net::Addr::Parse("127.0.0.1:0"));
    if (!l) std::abort();
    ln = std::move(*l);
    addr = ln->Addr();
    (void)tasks.Go("mailin serve", [this] {
      auto r = s.Serve(ctx, *ln);
      std::lock_guard lk(mu);
      served = r;
      done.notify_all();
    });
  }
  ~Harness() {
    cancel();
    tasks.Wait();
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  std::vector<Mail> Mails() {
    std::lock_guard lk(mu);
    return mails;
  }
  std::vector<std::string> Logs() {
    std::lock_guard lk(mu);
    return logs;
  }
  // What Serve returned, once it has (waits, with a bound for a broken build).
  std::optional<platform::Result<void>> Served(std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::unique_lock lk(mu);
    done.wait_for(lk, bound, [this] { return served.has_value(); });
    return served;
  }

  platform::testing::FakeClock clock;
  Server s;
  std::unique_ptr<platform::net::Listener> ln;
  platform::net::Addr addr;
  platform::Context ctx = platform::Context::Background();
  platform::CancelFunc cancel = [] {};

  std::mutex mu;
  std::condition_variable done;
  std::vector<Mail> mails;
  std::vector<std::string> logs;
  std::optional<platform::Result<void>> served;
  platform::TaskGroup tasks;  // last
};

// A blocking socket client from a chosen loopback address. Reads give up
// after 30 s, a safety net for a broken build only.
class Client {
 public:
  explicit Client(const platform::net::Addr& to, platform::net::IP from = platform::net::IP::V4(127, 0, 0, 1))
      : fd_(platform::net::ConnectFrom(from, to)) {
    timeval tv{30, 0};
    if (fd_ >= 0) (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  [[nodiscard]] bool Connected() const { return fd_ >= 0; }

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // One line without its CR LF; nothing at the end of the stream.
  std::optional<std::string> Line() {
    for (;;) {
      if (const auto lf = in_.find("\r\n"); lf != std::string::npos) {
        std::string line = in_.substr(0, lf);
        in_.erase(0, lf + 2);
        return line;
      }
      char buf[4096];
      const auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      in_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // One reply, its lines joined with "\n"; "" when the stream ended first.
  std::string Reply() {
    std::string out;
    while (auto line = Line()) {
      if (!out.empty()) out += '\n';
      out += *line;
      if (line->size() < 4 || (*line)[3] != '-') break;
    }
    return out;
  }

  // Sends a command line and gives its reply.
  std::string Cmd(std::string_view line) {
    Send(std::string(line) + "\r\n");
    return Reply();
  }

  // The server closed the connection (whatever it sent before is dropped).
  bool Closed() { return platform::net::ClosedByServer(fd_); }
  // The server closed the connection without sending another byte.
  bool ClosedSilently() { return in_.empty() && !Line().has_value() && in_.empty(); }

  // MAIL, one RCPT and DATA, each accepted.
  bool StartMessage(std::string_view to = "cam-1@cams.example") {
    return Cmd("MAIL FROM:<a@b>") == "250 2.1.0 OK" && Cmd("RCPT TO:<" + std::string(to) + ">") == "250 2.1.5 OK" &&
           Cmd("DATA") == "354 end with <CRLF>.<CRLF>";
  }

  // The greeting, EHLO and a good sign-in.
  bool SignIn(std::string_view user = "cam-1@cams.example") {
    return Reply() == "220 brivanta-helper ESMTP" && Cmd("EHLO test").starts_with("250-") &&
           Cmd("AUTH PLAIN " + Plain(user, kPassword)) == "235 2.7.0 OK";
  }

 private:
  int fd_;
  std::string in_;
};

}  // namespace brivanta::mailin::testing
