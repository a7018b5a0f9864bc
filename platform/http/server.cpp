#include "platform/http/server.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <iterator>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>

#include "platform/net/capped.h"
#include "platform/rfc3339.h"
#include "platform/strings.h"
#include "platform/task.h"
#include "platform/task_group.h"
#include "platform/worker_pool.h"

namespace platform::http {

const Error ErrServerClosed = Error::Sentinel("http: Server closed");

namespace bhttp = boost::beast::http;

// A freed buffer at least this large is handed back to the system at once:
// glibc raises its threshold for mapping a block on its own after each large
// free, so a burst of large bodies would otherwise stay in the heap for good.
constexpr std::size_t kTrimAfter = 1u << 20;
// A connection keeps the buffer of its answers between requests up to this
// size, so a page's answer takes no new buffer each time.
constexpr std::size_t kKeepOut = 64u << 10;

namespace {

std::string FirstHeader(const Headers& h, std::string_view name) {
  for (const auto& [k, v] : h) {
    if (EqualFoldASCII(k, name)) return v;
  }
  return "";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; "+" becomes a blank in query text only. Nothing for a
// malformed escape.
std::optional<std::string> Unescape(std::string_view s, bool query) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (query && s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// "Tue, 15 Nov 1994 08:12:31 GMT".
std::string HTTPDate(std::chrono::system_clock::time_point t) {
  return FormatUTC(t, "%a, %d %b %Y %H:%M:%S GMT");
}

// HTTPDate of now, written once a second by each connection task; the view
// holds until the task's next call.
std::string_view CurrentHTTPDate() {
  thread_local std::chrono::sys_seconds at{};
  thread_local std::string text;
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (text.empty() || now != at) {
    text = HTTPDate(now);
    at = now;
  }
  return text;
}

// A field value without the blanks and tabs around it.
std::string_view TrimBlanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// The status a request's Transfer-Encoding fields earn, or 0 when the body
// can be read: the one coding implemented is a single "chunked" (any letter
// case, blanks around it). Anything else would leave the body's end unknown,
// and reading it as no body would take its bytes for the next request; so a
// list that does not parse is 400 and a coding not implemented 501.
int TransferCodingStatus(const bhttp::request<bhttp::string_body>& msg) {
  const auto is_tchar = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  };
  const auto trim = [](std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  };
  std::size_t codings = 0;
  bool unknown = false;
  for (const auto& f : msg) {
    if (f.name() != bhttp::field::transfer_encoding) continue;
    std::string_view rest = f.value();
    for (;;) {
      const auto comma = rest.find(',');
      const std::string_view element = trim(rest.substr(0, comma));
      // A coding's name, then its parameters (none is implemented).
      const auto semi = element.find(';');
      const std::string_view name = trim(element.substr(0, semi));
      if (name.empty() || !std::all_of(name.begin(), name.end(), is_tchar)) return 400;
      ++codings;
      if (semi != std::string_view::npos || !EqualFoldASCII(name, "chunked")) unknown = true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (unknown) return 501;
  // Chunked twice is not a coding but a broken framing.
  return codings > 1 ? 400 : 0;
}

bool SafeHeaderText(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// How a connection tells its server where it is, so Shutdown can close the
// idle ones and let the busy ones finish.
class Tracker {
 public:
  virtual ~Tracker() = default;
  // A request has begun arriving; false when the server is shutting down.
  virtual bool Active() = 0;
  // The connection waits for its next request; false when it should close.
  virtual bool Idle() = 0;
  // The server is shutting down: answers say the connection closes.
  virtual bool Stopping() = 0;
  virtual void Log(std::string_view line) = 0;
  // Counts a request and the body bytes it may hold in its class (with a
  // credential or without) when both fit the class's caps; false when not.
  virtual bool Admit(bool credentialed, std::size_t body_bytes) = 0;
  // Gives back body bytes, or a request, that Admit counted.
  virtual void ReleaseBody(bool credentialed, std::size_t body_bytes) = 0;
  virtual void ReleaseRequest(bool credentialed) = 0;
};

// A request counted in its class; what it counted goes back at the latest
// when it is dropped.
class Admission {
 public:
  Admission(Tracker& t, bool credentialed, std::size_t body_bytes)
      : t_(t), credentialed_(credentialed), body_bytes_(body_bytes) {}
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;
  ~Admission() {
    ReleaseBody();
    t_.ReleaseRequest(credentialed_);
  }
  void ReleaseBody() {
    if (body_bytes_ != 0) t_.ReleaseBody(credentialed_, std::exchange(body_bytes_, 0));
  }

 private:
  Tracker& t_;
  const bool credentialed_;
  std::size_t body_bytes_;
};

// The deadline of a connection's reads and writes, watched by one timer for
// the connection's whole life. Each read or write moves the deadline, which
// costs a lock, and a new timer only when it comes earlier than the one
// pending; a timer that fires before the deadline (which has moved later
// since) waits again for what is left. A context and a timer made for every
// read and every write cost about as much as drawing a small page.
class ConnDeadline {
 public:
  ConnDeadline(const Context& parent, Clock& clock) : parent_(parent), w_(std::make_shared<Watch>(clock)) {}
  ConnDeadline(const ConnDeadline&) = delete;
  ConnDeadline& operator=(const ConnDeadline&) = delete;
  ~ConnDeadline() {
    Clock::Timer pending;  // stopped outside the lock
    std::lock_guard lk(w_->mu);
    w_->closed = true;
    pending = std::move(w_->timer);
    // Ending the context takes it off its parent's list.
    if (w_->cancel) w_->cancel();
  }

  // The context of one read or write that must end by deadline; it ends
  // with the connection's too.
  Context Until(Clock::Time deadline) {
    std::lock_guard lk(w_->mu);
    // A context that the last deadline ended is replaced; one that ended
    // with the connection's stays ended.
    if (!w_->cancel || (ctx_.Done() && !parent_.Done())) {
      auto [c, cancel] = WithCancel(parent_);
      ctx_ = c;
      w_->cancel = cancel;
    }
    w_->deadline = deadline;
    if (deadline < w_->armed) Arm(w_, deadline);
    return ctx_;
  }

 private:
  struct Watch {
    explicit Watch(Clock& c) : clock(c) {}
    Clock& clock;
    std::mutex mu;
    // Guarded by mu.
    Clock::Time deadline{};
    Clock::Time armed = Clock::Time::max();  // when the pending timer fires; max: none
    Clock::Timer timer;
    CancelFunc cancel;  // ends the current context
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
    // Ended under the lock, so an Until that follows sees it ended and
    // starts afresh rather than handing out a context about to end.
    if (w->clock.Now() >= w->deadline) w->cancel();
    else Arm(w, w->deadline);
  }

  const Context& parent_;
  Context ctx_ = Context::Background();  // guarded by w_->mu
  const std::shared_ptr<Watch> w_;
};

class Conversation {
 public:
  Conversation(const Context& ctx, net::Conn& conn, const Handler& handler, const ServerOptions& opts,
               Tracker* tracker)
      : ctx_(ctx),
        conn_(conn),
        handler_(handler),
        opts_(opts),
        tracker_(tracker),
        clock_(opts.clock != nullptr ? *opts.clock : SystemClock()),
        deadline_(ctx, clock_) {}

  void Run() {
    auto header_from = clock_.Now();
    for (bool first = true;; first = false) {
      if (in_.empty()) {
        // The first request's header time runs from the connection's start;
        // between requests the connection may idle.
        const auto deadline = first ? header_from + opts_.read_header_timeout : clock_.Now() + next_idle_;
        if (ReadMore(deadline) != Got::kBytes) return;
        if (!first) header_from = clock_.Now();
      } else if (!first) {
        header_from = clock_.Now();
      }
      if (tracker_ != nullptr && !tracker_->Active()) return;
      if (!OneRequest(header_from)) return;
      if (tracker_ != nullptr && !tracker_->Idle()) return;
    }
  }

 private:
  enum class Got {
    kBytes,  // some arrived
    kLate,   // the deadline passed first
    kEnded,  // the connection or the server closed
  };

  // Reads what arrives by deadline, measured on the server's clock.
  Got ReadMore(Clock::Time deadline) {
    std::uint8_t buf[16384];
    auto n = conn_.Read(deadline_.Until(deadline), buf);
    if (n) {
      in_.append(reinterpret_cast<const char*>(buf), *n);
      return Got::kBytes;
    }
    return !ctx_.Done() && clock_.Now() >= deadline ? Got::kLate : Got::kEnded;
  }

  bool WriteAll(std::string_view bytes) {
    // A connection the server closed gets no more bytes, even when the
    // socket would still take them: a handler that saw the end may answer.
    if (ctx_.Done()) return false;
    const Context ctx = deadline_.Until(clock_.Now() + opts_.idle_timeout);
    return conn_.Write(ctx, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())).has_value();
  }

  // Answers a request that cannot be served and ends the connection.
  bool Refuse(int status) {
    const std::string text = std::string(StatusText(status));
    const std::string body = text + "\n";
    (void)WriteAll(fmt::format("HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
                               "Connection: close\r\n\r\n{}",
                               status, text, body.size(), body));
    return Hangup();
  }

  // Ends the connection after a last answer. What the client still sends is
  // read and dropped for a moment, so closing with unread bytes does not
  // reset the connection before the answer arrives.
  bool Hangup() {
    (void)conn_.CloseWrite();
    const auto until = clock_.Now() + std::chrono::milliseconds(500);
    for (std::size_t drained = 0; drained < (256u << 10) && clock_.Now() < until; drained += in_.size()) {
      in_.clear();
      if (ReadMore(until) != Got::kBytes) break;
    }
    return false;
  }

  // The request as its header describes it, the body not yet read; nothing
  // when its target cannot be decoded.
  std::optional<ServerRequest> FromHeader(const bhttp::request<bhttp::string_body>& msg) const {
    ServerRequest req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    std::string_view target = req.target;
    // An absolute-form target ("http://host/path") names the path after the
    // authority.
    for (std::string_view scheme : {"http://", "https://"}) {
      if (target.size() > scheme.size() && EqualFoldASCII(target.substr(0, scheme.size()), scheme)) {
        const auto slash = target.find('/', scheme.size());
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      }
    }
    const auto q = target.find('?');
    auto path = Unescape(target.substr(0, q), false);
    if (!path) return std::nullopt;
    req.path = std::move(*path);
    if (q != std::string_view::npos) req.raw_query = std::string(target.substr(q + 1));
    req.headers.reserve(static_cast<std::size_t>(std::distance(msg.begin(), msg.end())));
    for (const auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    req.remote = conn_.RemoteAddr();
    req.tls = conn_.IsTLS();
    req.ctx = ctx_;
    // Process-wide, so no two servers' requests share a number.
    static std::atomic<std::uint64_t> last{0};
    req.id = last.fetch_add(1, std::memory_order_relaxed) + 1;
    return req;
  }

  // Gives the parser what has arrived. A chunked body's last chunk and its
  // trailer are at least 5 bytes ("0\r\n\r\n"), and the parser, having
  // seen the last chunk's size line, takes it that a call resumes with at
  // least that much; so fewer bytes are held back there until more arrive,
  // which never delays a request that is complete.
  boost::beast::error_code Feed(bhttp::request_parser<bhttp::string_body>& p) {
    boost::beast::error_code ec;
    if (in_.empty() || p.is_done() || (p.is_header_done() && p.chunked() && in_.size() < 5)) return bhttp::error::need_more;
    const std::size_t used = p.put(boost::asio::buffer(in_.data(), in_.size()), ec);
    in_.erase(0, used);
    return ec;
  }

  // Reads, answers and writes one request; false when the connection ends.
  bool OneRequest(Clock::Time header_from) {
    // Header and body together must arrive by then, however steadily a
    // client trickles them; its class may bring it forward.
    auto request_deadline = header_from + opts_.request_timeout;
    std::optional<Admission> admitted;
    // The body's pace: the bytes of the window that ends at window_end.
    Clock::Time window_end{};
    std::size_t window_bytes = 0;
    const std::size_t window_need = static_cast<std::size_t>(
        static_cast<double>(opts_.min_body_rate) * std::chrono::duration<double>(opts_.rate_window).count());
    bhttp::request_parser<bhttp::string_body> p;
    p.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(opts_.max_header_bytes, UINT32_MAX)));
    // The header alone first: the checks on it (a credential, say) run
    // before any body is read and before its declared length is judged, so
    // the limit is set only once they passed.
    p.body_limit(boost::none);
    p.eager(false);
    std::optional<ServerRequest> req;
    for (;;) {
      const auto ec = Feed(p);
      if (ec == bhttp::error::header_limit) return Refuse(431);
      if (ec == bhttp::error::body_limit) return TooLarge(p, req ? &*req : nullptr);
      if (ec && ec != bhttp::error::need_more) return Refuse(400);
      if (!req && p.is_header_done()) {
        if (const int status = TransferCodingStatus(p.get()); status != 0) return Refuse(status);
        req = FromHeader(p.get());
        if (!req) return Refuse(400);
        if (!HeaderChecked(p, *req, header_from, request_deadline, admitted)) return false;
        window_end = clock_.Now() + opts_.rate_window;
        p.eager(true);
        continue;  // the body may be in already
      }
      if (p.is_done()) break;
      if (!req && in_.size() > opts_.max_header_bytes) return Refuse(431);
      auto deadline = std::min(req ? clock_.Now() + opts_.idle_timeout : header_from + opts_.read_header_timeout,
                               request_deadline);
      const bool paced = req && opts_.min_body_rate > 0;
      if (paced) deadline = std::min(deadline, window_end);
      const std::size_t had = in_.size();
      const Got got = ReadMore(deadline);
      if (got == Got::kEnded) return false;
      window_bytes += in_.size() - had;
      if (paced && clock_.Now() >= window_end) {
        // Too slow a body holds its task and its budget for nothing.
        if (window_bytes < window_need) return false;
        window_bytes = 0;
        window_end = clock_.Now() + opts_.rate_window;
        continue;
      }
      if (got == Got::kLate) return false;
    }

    // A whole request, vouched for: the listeners' caps keep the connection
    // from now on rather than drop it for a newer one.
    if (vouched_) conn_.Keep();
    auto& msg = p.get();
    req->body = std::move(msg.body());
    ServerResponse resp;
    const auto crash = CatchCrash([&] { resp = handler_(*req); });
    if (crash) {
      if (tracker_ != nullptr) tracker_->Log(fmt::format("http: panic serving {}: {}", req->remote, *crash));
      resp = ServerResponse::Text(500, std::string(StatusText(500)) + "\n");
    }
    // The body is done with: its memory and its place in the budget go back
    // before the answer, which may wait on a slow reader.
    const bool large = req->body.capacity() >= kTrimAfter;
    std::string().swap(req->body);
    if (admitted) admitted->ReleaseBody();
#ifdef __GLIBC__
    if (large) (void)malloc_trim(0);
#endif
    bool keep = msg.keep_alive() && !ctx_.Done() && (tracker_ == nullptr || !tracker_->Stopping());
    if (EqualFoldASCII(resp.Header("Connection"), "close")) keep = false;
    return Write(*req, resp, msg.version(), keep) && keep;
  }

  // Runs the server's checks on a request whose header is in and whose body
  // is not read; false when the request was answered from its header and the
  // connection is to end.
  // Counts the request in its class (admitted) and moves request_deadline to
  // the class's.
  bool HeaderChecked(bhttp::request_parser<bhttp::string_body>& p, const ServerRequest& req, Clock::Time header_from,
                     Clock::Time& request_deadline, std::optional<Admission>& admitted) {
    if (opts_.check_header) {
      std::optional<ServerResponse> refused;
      const auto crash = CatchCrash([&] { refused = opts_.check_header(req); });
      if (crash) {
        if (tracker_ != nullptr) tracker_->Log(fmt::format("http: panic checking {}: {}", req.remote, *crash));
        refused = ServerResponse::Text(500, std::string(StatusText(500)) + "\n");
      }
      if (refused) {
        (void)Write(req, *refused, p.get().version(), false);
        return Hangup();
      }
    }
    std::size_t limit = opts_.max_body_bytes;
    if (opts_.body_limit) limit = std::min(limit, opts_.body_limit(req));
    p.body_limit(limit);
    const auto declared = p.content_length();
    if (declared && *declared > limit) return TooLarge(p, &req);
    bool credentialed = false;
    if (opts_.credential) {
      if (const auto crash = CatchCrash([&] { credentialed = opts_.credential(req); })) {
        if (tracker_ != nullptr) tracker_->Log(fmt::format("http: panic checking {}: {}", req.remote, *crash));
        credentialed = false;
      }
    }
    vouched_ = credentialed || !opts_.credential;
    const ServerOptions::RequestClass& cls = credentialed ? opts_.with_credential : opts_.without_credential;
    if (cls.request_timeout.count() > 0) request_deadline = std::min(request_deadline, header_from + cls.request_timeout);
    next_idle_ = cls.idle_timeout.count() > 0 ? std::min(opts_.idle_timeout, cls.idle_timeout) : opts_.idle_timeout;
    if (tracker_ != nullptr) {
      const std::size_t holds = declared ? static_cast<std::size_t>(*declared) : p.chunked() ? limit : 0;
      if (!tracker_->Admit(credentialed, holds)) return Busy(req, p.get().version());
      admitted.emplace(*tracker_, credentialed, holds);
    }
    if (EqualFoldASCII(std::string_view(p.get()[bhttp::field::expect]), "100-continue") &&
        !WriteAll("HTTP/1.1 100 Continue\r\n\r\n")) {
      return false;
    }
    return true;
  }

  // Answers a request its class has no room for and ends the connection.
  bool Busy(const ServerRequest& req, unsigned version) {
    ServerResponse resp = ServerResponse::Text(503, std::string(StatusText(503)) + "\n");
    resp.SetHeader("Retry-After", std::to_string(opts_.retry_after.count()));
    (void)Write(req, resp, version, false);
    return Hangup();
  }

  // Answers a body over its limit and ends the connection.
  bool TooLarge(bhttp::request_parser<bhttp::string_body>& p, const ServerRequest* req) {
    if (!opts_.too_large || !req) return Refuse(413);
    ServerResponse resp;
    if (const auto crash = CatchCrash([&] { resp = opts_.too_large(*req); })) return Refuse(413);
    (void)Write(*req, resp, p.get().version(), false);
    return Hangup();
  }

  bool Write(const ServerRequest& req, const ServerResponse& resp, unsigned version, bool keep) {
    const int status = resp.status >= 100 && resp.status <= 999 ? resp.status : 500;
    const std::string_view reason = StatusText(status).empty() ? std::string_view("status code") : StatusText(status);
    // The fields as Beast's field list would hold them (values without
    // surrounding blanks; a name seen before goes after the last field of
    // that name), kept here rather than in its list, which costs an
    // allocation a field.
    fields_.clear();
    const auto has = [&](std::string_view name) {
      return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualFoldASCII(f.name, name); });
    };
    for (const auto& [k, v] : resp.headers) {
      if (k.empty() || !SafeHeaderText(k) || !SafeHeaderText(v)) {
        if (tracker_ != nullptr) tracker_->Log("http: dropped a header field with a line break");
        continue;
      }
      if (EqualFoldASCII(k, "Content-Length") || EqualFoldASCII(k, "Transfer-Encoding") ||
          EqualFoldASCII(k, "Connection")) {
        continue;
      }
      // Beast refuses a field its 16-bit offsets cannot hold, ending the
      // connection unanswered.
      if (k.size() + 2 > UINT16_MAX || v.size() + 2 > UINT16_MAX) return false;
      const Field f{k, TrimBlanks(v)};
      auto last = fields_.end();
      for (auto it = fields_.begin(); it != fields_.end(); ++it) {
        if (EqualFoldASCII(it->name, k)) last = it + 1;
      }
      fields_.insert(last, f);
    }
    if (!has("Date")) fields_.push_back({"Date", CurrentHTTPDate()});
    const bool no_body = status == 204 || status == 304 || status < 200;
    char length[24];
    if (!no_body) {
      if (!resp.body.empty() && !has("Content-Type")) fields_.push_back({"Content-Type", "text/plain; charset=utf-8"});
      const auto end = std::to_chars(length, length + sizeof length, resp.body.size()).ptr;
      fields_.push_back({"Content-Length", std::string_view(length, static_cast<std::size_t>(end - length))});
    }
    if (version >= 11 && !keep) fields_.push_back({"Connection", "close"});
    if (version < 11 && keep) fields_.push_back({"Connection", "keep-alive"});
    // The header and the body after it in the same buffer: one write, and
    // the body copied once.
    const bool with_body = req.method != "HEAD" && !no_body;
    std::size_t size = 32 + reason.size() + (with_body ? resp.body.size() : 0);
    for (const Field& f : fields_) size += f.name.size() + f.value.size() + 4;
    // The connection's buffer, kept for the next answer unless it grew past
    // what a page needs.
    std::string& out = out_;
    out.clear();
    if (out.capacity() > kKeepOut) std::string().swap(out);
    out.reserve(size);
    fmt::format_to(std::back_inserter(out), "HTTP/{}.{} {} ", version / 10, version % 10, status);
    out += reason;
    out += "\r\n";
    for (const Field& f : fields_) {
      out += f.name;
      out += ": ";
      out += f.value;
      out += "\r\n";
    }
    out += "\r\n";
    if (with_body) out += resp.body;
    const bool written = WriteAll(out);
    if (out.capacity() > kKeepOut) std::string().swap(out);
    return written;
  }

  const Context& ctx_;
  net::Conn& conn_;
  const Handler& handler_;
  const ServerOptions& opts_;
  Tracker* const tracker_;
  Clock& clock_;
  ConnDeadline deadline_;
  // How long the connection waits for its next request: its last request's
  // class decides.
  std::chrono::milliseconds next_idle_ = opts_.idle_timeout;
  // Whether the request being read carries a valid credential, or needs
  // none.
  bool vouched_ = false;
  std::string in_;  // received and not yet parsed
  // One answer's header fields, kept between answers for their room.
  struct Field {
    std::string_view name, value;
  };
  std::vector<Field> fields_;
  std::string out_;  // the last answer's bytes, for the room
};

// The text of a listen address: "host:port", "[v6]:port", ":port".
Result<std::vector<net::Addr>> ListenAddrs(std::string_view text) {
  if (auto a = net::Addr::Parse(text)) return std::vector<net::Addr>{*a};
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return Fail(Errorf("listen tcp {}: missing port in address", text));
  const std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  unsigned port = 0;
  if (port_text.empty() || port_text.size() > 5 ||
      !std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      (port = static_cast<unsigned>(std::stoul(std::string(port_text)))) > 65535) {
    return Fail(Errorf("listen tcp {}: invalid port", text));
  }
  const auto p = static_cast<std::uint16_t>(port);
  if (host.empty()) return std::vector<net::Addr>{{net::IP::V6Any(), p}, {net::IP::V4Any(), p}};
  if (host == "localhost") return std::vector<net::Addr>{{net::IP::V4(127, 0, 0, 1), p}};
  return Fail(Errorf("listen tcp {}: not an address", text));
}

}  // namespace

std::string ServerRequest::Header(std::string_view name) const { return FirstHeader(headers, name); }

std::string ServerRequest::Query(std::string_view name) const {
  std::string_view rest = raw_query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const auto eq = pair.find('=');
    auto key = Unescape(pair.substr(0, eq), true);
    if (!key || *key != name) continue;
    auto value = Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (value) return *value;
  }
  return "";
}

std::string ServerResponse::Header(std::string_view name) const { return FirstHeader(headers, name); }

void ServerResponse::SetHeader(std::string_view name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return EqualFoldASCII(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

ServerResponse ServerResponse::Text(int status, std::string body) {
  return ServerResponse{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
}

void ServeConn(const Context& ctx, net::Conn& conn, const Handler& handler, const ServerOptions& opts) {
  Conversation(ctx, conn, handler, opts, nullptr).Run();
}

struct Server::State final : net::Taker {
  State(std::unique_ptr<net::Listener> l, Handler h, ServerOptions o)
      : handler(std::move(h)), opts(std::move(o)), listener(std::move(l)), addr(listener->Addr()) {
    auto [c, cancel] = WithCancel(Context::Background());
    ctx = c;
    cancel_all = cancel;
  }

  struct Entry {
    CancelFunc cancel;  // guarded by mu
    // Set and read by its task without the lock, which the connection's
    // start would otherwise wait for while its task is being started. Its
    // task marks it, then looks whether the server is stopping; Shutdown
    // marks the server stopping, then looks at it: so one of them sees the
    // other (both in one total order), and a connection Shutdown saw busy
    // is let finish.
    std::atomic<bool> idle{true};
  };

  class ConnTracker final : public Tracker {
   public:
    ConnTracker(State& s, Entry& e) : s_(s), e_(e) {}
    bool Active() override {
      // An idle connection was closed by Shutdown, even when a request was
      // just arriving.
      if (e_.idle.exchange(false) && s_.stopping.load()) return false;
      s_.requests.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    bool Idle() override {
      e_.idle.store(true);
      return !s_.stopping.load();
    }
    bool Stopping() override { return s_.stopping.load(); }
    void Log(std::string_view line) override { s_.Log(line); }
    bool Admit(bool credentialed, std::size_t body_bytes) override {
      const ServerOptions::RequestClass& cls = credentialed ? s_.opts.with_credential : s_.opts.without_credential;
      std::lock_guard lk(s_.counts_mu);
      Count& c = s_.counts[credentialed ? 1 : 0];
      if (cls.max_requests != 0 && c.requests >= cls.max_requests) return false;
      if (cls.body_budget != 0 && body_bytes > cls.body_budget - std::min(c.body_bytes, cls.body_budget)) return false;
      ++c.requests;
      c.body_bytes += body_bytes;
      return true;
    }
    void ReleaseBody(bool credentialed, std::size_t body_bytes) override {
      std::lock_guard lk(s_.counts_mu);
      s_.counts[credentialed ? 1 : 0].body_bytes -= body_bytes;
    }
    void ReleaseRequest(bool credentialed) override {
      std::lock_guard lk(s_.counts_mu);
      --s_.counts[credentialed ? 1 : 0].requests;
    }

   private:
    State& s_;
    Entry& e_;  // kept until Finish
  };

  void Log(std::string_view line) const {
    if (opts.log) opts.log(line);
  }

  void Accept() {
    auto backoff = std::chrono::milliseconds(0);
    Error why = ErrServerClosed;
    for (;;) {
      admission.WaitRoom(ctx);
      auto conn = listener->Accept(ctx);
      if (!conn) {
        std::lock_guard lk(mu);
        if (stopping.load()) break;
        if (Is(conn.error(), net::ErrListenerClosed)) {
          why = conn.error();
          break;
        }
      }
      if (!conn) {
        // Out of descriptors or memory: wait a little and try again, as the
        // connections that hold them may end.
        backoff = std::clamp(backoff * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
        Log(fmt::format("http: Accept error: {}; retrying in {}ms", conn.error().Text(), backoff.count()));
        (void)Sleep(ctx, backoff);
        continue;
      }
      backoff = std::chrono::milliseconds(0);
      if (!Serve(std::move(*conn))) break;
    }
    std::lock_guard lk(mu);
    accept_done = true;
    accept_err = why;
    cv.notify_all();
    accept_ended.notify_all();
  }

  // The listener's task may hand a connection straight to a task of its
  // own while the caps let it in without waiting (as Accept waits), and
  // not once the server is stopping.
  bool Room() override { return !stopping.load(std::memory_order_relaxed) && admission.Room(); }
  std::unique_ptr<net::Conn> Take(std::unique_ptr<net::Conn> c) override {
    (void)Serve(std::move(c));
    return nullptr;
  }

  // Starts a task serving conn, or closes it; false once the server is
  // stopping.
  bool Serve(std::unique_ptr<net::Conn> conn) {
    if (stopping.load(std::memory_order_relaxed)) {
      (void)conn->Close();
      return false;
    }
    // At a cap the connection takes the place of one that has not proven
    // itself yet, or, with none such, is closed before it costs a task.
    auto placed = admission.Admit(std::move(conn));
    if (!placed) return true;
    std::unique_lock lk(mu);
    if (stopping.load()) {
      (void)placed->Close();
      return false;
    }
    const std::uint64_t id = next_id++;
    auto [cctx, cancel] = WithCancel(ctx);
    Entry& entry = conns[id];
    entry.cancel = cancel;
    // The entry is complete before its task starts, and outside the lock:
    // the task's first look would wait for it. Shutdown and Close find the
    // entry meanwhile, and cancelling its context (as the pool's hook does
    // too) wakes a connection blocked in a read or a write, or a handler
    // that watches its request's context; a task the closed pool no longer
    // starts is not started at all.
    lk.unlock();
    const bool started = conn_tasks.Go(
        "http conn",
        [this, id, &entry, cctx, c = std::shared_ptr<net::Conn>(std::move(placed))] {
          ConnTracker t(*this, entry);
          Conversation(cctx, *c, handler, opts, &t).Run();
          (void)c->Close();
          Finish(id);
        },
        cancel);
    if (!started) {
      lk.lock();
      // Nothing serves the connection, which the dropped task took with it
      // (closing it).
      cancel();
      Forget(conns.find(id));
      cv.notify_all();
      // Closed by the server's end; else the system gave no thread, and
      // the server goes on with the connections it can serve.
      if (stopping.load()) return false;
      lk.unlock();
      Log("http: refused a connection: no task could be started for it");
    }
    return true;
  }

  void Finish(std::uint64_t id) {
    std::lock_guard lk(mu);
    auto it = conns.find(id);
    it->second.cancel();
    Forget(it);
    cv.notify_all();
  }

  // Drops a connection's entry; under mu.
  void Forget(std::map<std::uint64_t, Entry>::iterator it) { conns.erase(it); }

  // Stops accepting; with close_all every connection, else the idle ones.
  void StopAccepting(bool close_all) {
    {
      std::lock_guard lk(mu);
      stopping = true;
      if (!close_all) {
        for (auto& [id, e] : conns) {
          if (e.idle.load()) e.cancel();
        }
      }
    }
    if (close_all) {
      conn_tasks.Cancel();
      cancel_all();
    }
    (void)listener->Close();
    accepting.Wait();
  }

  // Waits for every connection task to end.
  void JoinAll() {
    conn_tasks.Close();
    conn_tasks.Wait();
  }

  // Fixed after construction.
  const Handler handler;
  const ServerOptions opts;
  const std::unique_ptr<net::Listener> listener;
  const net::Addr addr;
  // The connection caps; connections from one IP address count together.
  net::Admission admission{{.total = opts.max_connections,
                            .per_peer = opts.max_connections_per_peer,
                            .v6_prefix = 128,
                            .pool = opts.pool}};
  Context ctx = Context::Background();  // ends at Close
  CancelFunc cancel_all;

  // What the requests in progress hold, without a credential [0] and with
  // [1]; a lock of their own, which each request takes twice.
  std::mutex counts_mu;
  struct Count {
    std::size_t requests = 0;
    std::size_t body_bytes = 0;
  };
  Count counts[2];  // guarded by counts_mu

  mutable std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu.
  std::map<std::uint64_t, Entry> conns;
  std::uint64_t next_id = 0;
  bool accept_done = false;
  // The server is shutting down: set under mu, read under it where a
  // connection is let in (the look before its entry is made decides), and
  // without it by the connection tasks (see Entry).
  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> requests{0};  // begun since the start
  // Wait's own: on cv, every connection's end would wake it only to find
  // the accepting still going.
  std::condition_variable accept_ended;
  Error accept_err = ErrServerClosed;

  // Last, so their tasks end before what they use goes: one connection task
  // each (its cancel hook ends the connection's context), and the accepting
  // task. A client that opens a connection per request (a script, a phone
  // app) would otherwise cost a thread started and ended per request, more
  // than the request itself: a few workers wait for the next connection
  // instead, and go after a quiet spell so an idle server keeps none.
  WorkerPool conn_tasks{{.max_idle = 8, .idle_for = std::chrono::seconds(10), .clock = opts.clock}};
  TaskGroup accepting;
};

std::unique_ptr<Server> Server::Start(std::unique_ptr<net::Listener> listener, Handler handler, ServerOptions opts) {
  auto st = std::make_shared<State>(std::move(listener), std::move(handler), std::move(opts));
  // Closing the listener, which every way to stop takes first, ends its
  // hand-offs before the state can go.
  (void)st->listener->HandTo(st.get());
  if (!st->accepting.Go("http accept", [s = st.get()] { s->Accept(); })) {
    // A server that cannot accept says so through Wait, and closes as usual.
    std::lock_guard lk(st->mu);
    st->accept_done = true;
    st->accept_err = Errorf("http: cannot start accepting");
    (void)st->listener->Close();
  }
  return std::unique_ptr<Server>(new Server(std::move(st)));
}

Result<std::unique_ptr<Server>> Server::Listen(std::string_view addr, Handler handler, ServerOptions opts) {
  auto addrs = ListenAddrs(addr);
  if (!addrs) return Fail(addrs.error());
  Result<std::unique_ptr<net::Listener>> l = Fail(Errorf("listen tcp {}: no address", addr));
  // ":port" takes IPv6 and IPv4 together, or IPv4 alone where the system
  // has no IPv6.
  for (const auto& a : *addrs) {
    l = net::ListenTCP(a);
    if (l) break;
  }
  if (!l) return Fail(l.error());
  return Start(std::move(*l), std::move(handler), std::move(opts));
}

Server::~Server() { Close(); }

net::Addr Server::Addr() const { return s_->addr; }

Result<void> Server::Shutdown(const Context& ctx) {
  s_->StopAccepting(false);
  const auto id = ctx.OnDone([s = s_.get()] {
    std::lock_guard lk(s->mu);
    s->cv.notify_all();
  });
  bool ended = false;
  {
    std::unique_lock lk(s_->mu);
    s_->cv.wait(lk, [&] { return s_->conns.empty() || ctx.Done(); });
    ended = !s_->conns.empty();
  }
  ctx.StopCallback(id);
  if (ended) {
    Close();
    return Fail(*ctx.Err());
  }
  s_->JoinAll();
  return {};
}

void Server::Close() {
  s_->StopAccepting(true);
  s_->JoinAll();
}

Result<void> Server::Wait() {
  std::unique_lock lk(s_->mu);
  s_->accept_ended.wait(lk, [&] { return s_->accept_done; });
  return Fail(s_->accept_err);
}

std::size_t Server::Connections() const {
  std::lock_guard lk(s_->mu);
  return s_->conns.size();
}

std::uint64_t Server::Requests() const {
  return s_->requests.load(std::memory_order_relaxed);
}

}  // namespace platform::http
