// One SMTP session: the dialogue on one connection, from the greeting to QUIT
// or the first read error.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/mailin/server.h"
#include "internal/mailin/subject.h"
#include "platform/hash.h"
#include "platform/json.h"
#include "platform/net/capped.h"
#include "platform/random.h"
#include "platform/strings.h"
#include "platform/task.h"

namespace brivanta::mailin {

namespace {

constexpr std::size_t kLineBuffer = 4096;
constexpr std::size_t kMaxRecipients = 16;
// The part of a message's header that is kept for its Subject; the rest is
// only counted, as a body is.
constexpr std::size_t kMaxHeader = 64u << 10;

using platform::Clock;

// One line as read.
struct Line {
  std::string_view text;  // without the CR and LF at its end; empty when too long
  std::size_t bytes = 0;  // read for it, its line end included
  bool too_long = false;  // it did not fit the buffer, and was read to its LF and dropped
};

// Reads lines through a buffer of kLineBuffer bytes; a line longer than the
// buffer (its LF included) is read to its end and given as too long.
class LineReader {
 public:
  explicit LineReader(platform::Stream& s) : s_(s) {}

  // The next line; its text stays valid until the next call. A last line
  // without its LF is not given: the read error that follows it is.
  [[nodiscard]] platform::Result<Line> Next(const platform::Context& ctx) {
    Line out;
    for (;;) {
      const std::uint8_t* begin = buf_.data() + r_;
      if (const void* lf = std::memchr(begin, '\n', w_ - r_); lf != nullptr) {
        const std::size_t n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - begin) + 1;
        out.bytes += n;
        r_ += n;
        if (!out.too_long) {
          std::string_view text(reinterpret_cast<const char*>(begin), n);
          while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
          out.text = text;
        }
        return out;
      }
      if (r_ == 0 && w_ == buf_.size()) {
        out.too_long = true;
        out.bytes += w_;
        w_ = 0;
      } else if (r_ > 0) {
        std::memmove(buf_.data(), buf_.data() + r_, w_ - r_);
        w_ -= r_;
        r_ = 0;
      }
      auto n = s_.Read(ctx, std::span(buf_.data() + w_, buf_.size() - w_));
      if (!n) return platform::Fail(n.error());
      w_ += *n;
    }
  }

 private:
  platform::Stream& s_;
  std::array<std::uint8_t, kLineBuffer> buf_{};
  std::size_t r_ = 0, w_ = 0;  // unread bytes are buf_[r_, w_)
};

// The deadline of a session's reads and writes, watched by one timer on the
// server's clock: when it passes, the session's context ends, and with it
// the session. A deadline only ever moves later, so moving it costs a lock,
// and a timer that fires early (the deadline has moved since) waits again
// for what is left.
class DeadlineWatch {
 public:
  DeadlineWatch(Clock& clock, platform::CancelFunc expire)
      : w_(std::make_shared<Watch>(clock, std::move(expire))) {}
  DeadlineWatch(const DeadlineWatch&) = delete;
  DeadlineWatch& operator=(const DeadlineWatch&) = delete;
  ~DeadlineWatch() {
    Clock::Timer pending;  // stopped once the lock is released
    std::lock_guard lk(w_->mu);
    w_->closed = true;
    pending = std::move(w_->timer);
  }

  // Moves the deadline to t, unless it is later already.
  void Until(Clock::Time t) {
    std::lock_guard lk(w_->mu);
    w_->deadline = std::max(w_->deadline, t);
    if (w_->armed == Clock::Time::max()) Arm(w_, w_->deadline);
  }

 private:
  struct Watch {
    Watch(Clock& c, platform::CancelFunc e) : clock(c), expire(std::move(e)) {}
    Clock& clock;
    const platform::CancelFunc expire;
    std::mutex mu;
    // Guarded by mu.
    Clock::Time deadline = Clock::Time::min();
    Clock::Time armed = Clock::Time::max();  // when the pending timer fires; max: none
    Clock::Timer timer;
    bool closed = false;
  };

  // Under w->mu.
  static void Arm(const std::shared_ptr<Watch>& w, Clock::Time at) {
    w->armed = at;
    w->timer = w->clock.AfterFunc(at - w->clock.Now(), [weak = std::weak_ptr<Watch>(w)] { Fire(weak); });
  }

  static void Fire(const std::weak_ptr<Watch>& weak) {
    const auto w = weak.lock();
    if (!w) return;
    std::lock_guard lk(w->mu);
    w->armed = Clock::Time::max();
    if (w->closed) return;
    if (w->clock.Now() >= w->deadline) w->expire();
    else Arm(w, w->deadline);
  }

  const std::shared_ptr<Watch> w_;
};

// A password's bytes, wiped when dropped.
struct Secret {
  std::vector<std::uint8_t> bytes;
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { platform::Wipe(bytes); }
};

}  // namespace

class session {
 public:
  session(Server& s, const platform::Context& parent, platform::net::Conn& c)
      : s_(s),
        conn_(c),
        clock_(s.clock()),
        timeout_(s.timeout()),
        peer_(platform::net::PeerGroup(c.RemoteAddr().ip).String()),
        in_(c),
        ctx_(platform::Context::Background()),
        deadline_(clock_, [this] { cancel_(); }) {
    auto [ctx, cancel] = platform::WithCancel(parent);
    ctx_ = ctx;
    cancel_ = cancel;
  }
  session(const session&) = delete;
  session& operator=(const session&) = delete;
  ~session() { cancel_(); }

  void run() {
    until_ = clock_.Now() + 10 * timeout_;
    answer("220 brivanta-helper ESMTP");
    for (;;) {
      auto line = in_.Next(ctx_);
      if (!line) return;
      if (line->too_long) {
        answer("500 5.5.2 line too long");
        continue;
      }
      if (!command(line->text)) return;
    }
  }

 private:
  enum class Answer {
    kGot,        // in text
    kCancelled,  // "*": the peer gave up signing in
    kEnded,      // a read error: the session ends
  };

  // Writes one or more lines (joined with CR LF) in one piece. A write
  // error is not reported: the next read fails and ends the session.
  void reply(std::string_view lines) {
    std::string out;
    out.reserve(lines.size() + 2);
    out += lines;
    out += "\r\n";
    (void)conn_.Write(ctx_, std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()));
  }

  // Moves the deadline to one Timeout from now, but no later than the
  // session's end.
  void extend() { deadline_.Until(std::min(clock_.Now() + timeout_, until_)); }

  // The last reply to a command. The next command's time starts before it
  // goes out, so a peer that has read it finds that time already running.
  void answer(std::string_view lines) {
    extend();
    reply(lines);
  }

  void reset() {
    mail_from_ = false;
    rcpts_.clear();
  }

  // False when the session ends.
  bool command(std::string_view line) {
    const auto sp = line.find(' ');
    const std::string verb = platform::ToUpperASCII(line.substr(0, sp));
    const std::string arg = sp == std::string_view::npos ? std::string() : platform::TrimSpace(line.substr(sp + 1));
    if (verb == "EHLO") {
      reset();
      answer(fmt::format("250-brivanta-helper\r\n250-AUTH PLAIN LOGIN\r\n250-SIZE {}\r\n250-8BITMIME\r\n250 PIPELINING",
                         s_.sizeLimit()));
    } else if (verb == "HELO") {
      reset();
      answer("250 brivanta-helper");
    } else if (verb == "AUTH") {
      return auth(arg);
    } else if (verb == "MAIL") {
      if (!authed_) {
        answer("530 5.7.0 Authentication required");
      } else if (arg.size() >= 5 && platform::HasPrefixFoldASCII(arg, "FROM:")) {
        reset();
        mail_from_ = true;
        answer("250 2.1.0 OK");
      } else {
        answer("501 5.5.4 MAIL FROM:<address>");
      }
    } else if (verb == "RCPT") {
      rcpt(arg);
    } else if (verb == "DATA") {
      return data();
    } else if (verb == "RSET") {
      reset();
      answer("250 2.0.0 OK");
    } else if (verb == "VRFY") {
      answer("252 2.5.0 can't say");
    } else if (verb == "NOOP") {
      answer("250 2.0.0 OK");
    } else if (verb == "QUIT") {
      reply("221 2.0.0 bye");
      return false;
    } else {
      answer("502 5.5.1 not here");
    }
    return true;
  }

  // The mailbox name of an address at the server's domain that Known
  // accepts; nothing for any other address.
  std::optional<std::string> mailbox(std::string_view address) const {
    const auto at = address.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    if (!platform::EqualFoldASCII(address.substr(at + 1), s_.Domain)) return std::nullopt;
    std::string box(address.substr(0, at));
    if (!s_.Known || !s_.Known(box)) return std::nullopt;
    return box;
  }

  // One answer to a sign-in prompt, decoded into out.
  Answer prompt(std::string_view ask, std::vector<std::uint8_t>& out, bool& undecodable) {
    reply(ask);
    auto line = in_.Next(ctx_);
    if (!line || line->too_long) return Answer::kEnded;
    if (line->text == "*") return Answer::kCancelled;
    return decode(line->text, out, undecodable);
  }

  static Answer decode(std::string_view text, std::vector<std::uint8_t>& out, bool& undecodable) {
    auto bytes = platform::json::FromBase64(text);
    if (!bytes) {
      undecodable = true;
      return Answer::kGot;
    }
    platform::Wipe(out);
    out = std::move(*bytes);
    return Answer::kGot;
  }

  // AUTH PLAIN and LOGIN; false when the session ends.
  bool auth(std::string_view arg) {
    const auto sp = arg.find(' ');
    const std::string mech = platform::ToUpperASCII(arg.substr(0, sp));
    const std::string initial = sp == std::string_view::npos ? std::string() : platform::TrimSpace(arg.substr(sp + 1));
    if (mech != "PLAIN" && mech != "LOGIN") {
      answer("504 5.5.4 PLAIN or LOGIN");
      return true;
    }
    if (authed_) {
      answer("503 5.5.1 already authenticated");
      return true;
    }
    if (s_.throttle_.Wait(peer_, clock_.Now()) > Clock::Duration::zero()) {
      answer("454 4.7.0 too many failed sign-ins; try again later");
      return true;
    }
    std::string user;
    Secret password;
    bool undecodable = false;
    Secret got;  // one decoded answer
    Answer a = Answer::kGot;
    if (mech == "PLAIN") {
      a = initial.empty() ? prompt("334 ", got.bytes, undecodable) : decode(initial, got.bytes, undecodable);
      if (a == Answer::kGot && !undecodable) {
        // authorisation identity NUL user name NUL password
        const auto& b = got.bytes;
        const auto nul1 = std::find(b.begin(), b.end(), std::uint8_t{0});
        const auto nul2 = nul1 == b.end() ? b.end() : std::find(nul1 + 1, b.end(), std::uint8_t{0});
        if (nul2 != b.end() && std::find(nul2 + 1, b.end(), std::uint8_t{0}) == b.end()) {
          user.assign(nul1 + 1, nul2);
          password.bytes.assign(nul2 + 1, b.end());
        }
      }
    } else {
      a = initial.empty() ? prompt("334 VXNlcm5hbWU6", got.bytes, undecodable) : decode(initial, got.bytes, undecodable);
      if (a == Answer::kGot && !undecodable) {
        user.assign(got.bytes.begin(), got.bytes.end());
        a = prompt("334 UGFzc3dvcmQ6", password.bytes, undecodable);
      }
    }
    if (a == Answer::kEnded) return false;
    if (a == Answer::kCancelled) {
      answer("501 5.0.0 cancelled");
      return true;
    }
    if (undecodable) {
      answer("501 5.5.2 Cannot Base64-decode Client responses");
      return true;
    }
    // Digests of equal length, compared in constant time, so neither the
    // password nor its length shows in how long a refusal takes.
    const std::string_view want = s_.Password;
    const bool password_ok =
        !want.empty() &&
        platform::ConstantTimeEqual(platform::Sha256Sum(password.bytes),
                                    platform::Sha256Sum(std::span(reinterpret_cast<const std::uint8_t*>(want.data()),
                                                                  want.size())));
    const bool user_ok = mailbox(user).has_value();
    if (user_ok && password_ok) {
      s_.throttle_.Accepted(peer_);
      authed_ = true;
      // Signed in: a flood of others never takes this session's place.
      conn_.Keep();
      answer("235 2.7.0 OK");
      return true;
    }
    if (const auto locked = s_.throttle_.Refused(peer_, clock_.Now()); locked > Clock::Duration::zero()) {
      s_.logf(fmt::format("mailin: too many failed sign-ins from {}; refusing its sign-ins for {}", peer_,
                          platform::FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(locked))));
    }
    answer("535 5.7.8 Authentication credentials invalid");
    return true;
  }

  void rcpt(std::string_view arg) {
    if (!mail_from_) return answer("503 5.5.1 MAIL first");
    if (!platform::HasPrefixFoldASCII(arg, "TO:")) return answer("501 5.5.4 RCPT TO:<address>");
    const std::string rest = platform::TrimSpace(arg.substr(3));
    std::string_view address = rest;
    if (address.starts_with('<') && address.find('>', 1) != std::string_view::npos) {
      address = address.substr(1, address.find('>', 1) - 1);
    } else {
      address = address.substr(0, address.find(' '));
    }
    auto box = mailbox(address);
    if (!box) {
      s_.logf("mailin: a mail for an address the helper doesn't know");
      return answer("550 5.1.1 no such mailbox");
    }
    if (rcpts_.size() >= kMaxRecipients) return answer("452 4.5.3 too many recipients");
    rcpts_.push_back(std::move(*box));
    answer("250 2.1.5 OK");
  }

  // False when the session ends.
  bool data() {
    if (!mail_from_ || rcpts_.empty()) {
      answer("503 5.5.1 RCPT first");
      return true;
    }
    // The whole message has one Timeout from here.
    answer("354 end with <CRLF>.<CRLF>");
    const auto limit = static_cast<std::uint64_t>(s_.sizeLimit());
    std::uint64_t count = 0;
    bool too_big = false;
    bool in_header = true;
    bool folded_away = false;  // the lines that continue a dropped over-long line are dropped too
    std::string header;
    for (;;) {
      auto line = in_.Next(ctx_);
      if (!line) return false;
      if (!line->too_long && line->text == ".") break;
      count += line->bytes;
      if (count > limit) too_big = true;
      if (!in_header || too_big) continue;
      if (line->too_long) {
        folded_away = true;
        continue;
      }
      std::string_view text = line->text;
      if (text.empty()) {
        in_header = false;
        continue;
      }
      if (folded_away && (text.front() == ' ' || text.front() == '\t')) continue;
      folded_away = false;
      if (text.front() == '.') text.remove_prefix(1);
      if (header.size() + text.size() + 2 > kMaxHeader) {
        in_header = false;
        continue;
      }
      header += text;
      header += "\r\n";
    }
    std::vector<std::string> to = std::move(rcpts_);
    reset();
    if (too_big) {
      answer("552 5.3.4 too big");
      return true;
    }
    answer("250 2.0.0 OK");
    if (s_.Deliver) {
      s_.Deliver(Mail{std::move(to), subject(header)});
      extend();
    }
    return true;
  }

  // Fixed after construction.
  Server& s_;
  platform::net::Conn& conn_;
  Clock& clock_;
  const Clock::Duration timeout_;
  const std::string peer_;  // the peer the sign-in throttle counts
  Clock::Time until_{};     // the session's end

  LineReader in_;
  bool authed_ = false;
  bool mail_from_ = false;
  std::vector<std::string> rcpts_;

  platform::Context ctx_;  // ends with the parent's, or when the deadline passes
  platform::CancelFunc cancel_;
  DeadlineWatch deadline_;  // last: its timer ends ctx_
};

void Server::runSession(const platform::Context& ctx, platform::net::Conn& c) {
  // What Known or Deliver throws ends the session, not the server.
  if (const auto crash = platform::CatchCrash([&] { session(*this, ctx, c).run(); })) {
    logf(fmt::format("mailin: session from {} ended: {}", c.RemoteAddr().ip.String(), *crash));
  }
}

}  // namespace brivanta::mailin
