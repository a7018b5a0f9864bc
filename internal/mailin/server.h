#pragma once
// Server is a small receiving SMTP server for machines on the home network
// that report events by e-mail (cameras that mail on motion). It speaks
// enough ESMTP for them: the greeting, EHLO or HELO, AUTH PLAIN or LOGIN,
// transactions of MAIL FROM, RCPT TO and DATA, RSET, NOOP, VRFY and QUIT; no
// TLS, as its peers are on the local network. Of every accepted message it
// keeps only the recipients' mailbox names and the decoded Subject and hands
// them to Deliver; the rest is read, counted against MaxSize and dropped.
//
//   mailin::Server s;
//   s.Domain = "helper.local"; s.Password = pw;
//   s.Known = [](std::string_view box) { return box == "cam-1"; };
//   s.Deliver = [](const mailin::Mail& m) { ... };
//   auto r = s.Serve(ctx, *listener);   // until ctx ends or Close
//
// Limits: at most 32 sessions at once and 16 from one peer (an IPv4 address
// or an IPv6 /64), and with Pool within its total too. A connection past its
// peer's cap is closed without a greeting; one past the total takes the
// place of the oldest session not signed in yet, or, with every one in the
// way signed in, is closed so too (platform/net/capped.h).
// Each command must be read and answered within Timeout, a message's DATA
// within one Timeout of its 354, and a whole session ends 10 × Timeout after
// its greeting. A session holds a 4096-byte line buffer, at most 16 mailbox
// names and at most 64 KiB of the message's header; bodies are never kept. A
// sign-in must be an address at Domain whose mailbox Known accepts, with
// Password (compared in constant time); after 5 refused sign-ins in a row a
// peer's sign-ins are turned away for a minute, doubling with each refusal
// after that up to 16 minutes.
//
// Thread-safety: the public fields are set before Serve or ServeConn and not
// changed afterwards. Known and Deliver are called from several session
// tasks at once; Deliver runs on the session's task after the message's
// "250" reply has gone out, and the session reads its next command only once
// it has returned. Serve, ServeConn and Close may be called from any task.
// Lifetime: the clock must outlive the server; the destructor closes it as
// Close does. Known and Deliver must not call Close or destroy the server.
// Errors: Serve gives the listener's error that ended accepting (the error
// that says it was closed, or the 21st other accept error in a row); none
// when ctx ended or Close was called.
// Secrets: the password and what a peer sends while signing in are never
// logged.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/mailin/throttle.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/net/capped.h"
#include "platform/net/tcp.h"

namespace brivanta::mailin {

// One accepted message, as Deliver gets it.
struct Mail {
  // The accepted recipients' mailbox names (the part before "@"), in the
  // order of their RCPT commands, repeats kept.
  std::vector<std::string> To;
  // The Subject, decoded and trimmed; empty when there is none or the
  // header cannot be parsed.
  std::string Subject;
};

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The mail domain taken mail for; compared without regard to case.
  std::string Domain;
  // Whether a mailbox name exists; unset: every recipient and every sign-in
  // is refused.
  std::function<bool(std::string_view mailbox)> Known;
  // Called once for every accepted message; may be unset.
  std::function<void(const Mail& mail)> Deliver;
  // The largest message in bytes, line ends included; 0 or less: 4 MiB.
  std::int64_t MaxSize = 0;
  // How long one command may take; 0 or less: 60 s.
  platform::Clock::Duration Timeout{};
  // The log; may be unset. Its lines: a refused recipient, a peer whose
  // sign-ins are turned away for a while, and a session ended by what Known
  // or Deliver threw.
  platform::LogFunc Logf;
  // The password every mailbox signs in with; empty: every sign-in is
  // refused.
  std::string Password;
  // Every deadline and the sign-in throttle are measured on it; null:
  // platform::SystemClock().
  platform::Clock* Clock = nullptr;
  // The places shared with other listeners; none: the server's own caps
  // alone.
  std::shared_ptr<platform::net::ConnectionPool> Pool;

  // Accepts connections and runs a session on each, every one on a task of
  // its own, until ctx ends or Close is called (the listener is then closed,
  // and no error given) or the listener fails for good. Returns once every
  // session it started has ended; the sessions end with ctx too.
  [[nodiscard]] platform::Result<void> Serve(const platform::Context& ctx, platform::net::Listener& ln);
  // Runs one session on c on the caller's task until it ends (or Close),
  // then closes c. It counts in no cap of Serve's.
  void ServeConn(std::unique_ptr<platform::net::Conn> c);
  // Ends every Serve and every session at once and waits until they have
  // returned. Later calls to Serve return at once.
  void Close();

  // The size limit in effect, as the SIZE line of EHLO shows it.
  [[nodiscard]] std::int64_t sizeLimit() const;

 private:
  friend class session;

  // The per-command limit in effect.
  [[nodiscard]] platform::Clock::Duration timeout() const;
  [[nodiscard]] platform::Clock& clock() const;
  void logf(std::string_view line) const;
  // Runs one session on the caller's task; ctx ends it early.
  void runSession(const platform::Context& ctx, platform::net::Conn& c);
  // Counts a running Serve or session; false once closed.
  bool enter();
  void leave();

  // Fixed after construction.
  platform::Context closed_ = platform::Context::Background();  // ends at Close
  platform::CancelFunc close_;

  mutable std::mutex mu_;
  std::condition_variable idle_;
  // Guarded by mu_.
  int running_ = 0;  // Serve calls and sessions in progress

  SignInThrottle throttle_;
};

}  // namespace brivanta::mailin
