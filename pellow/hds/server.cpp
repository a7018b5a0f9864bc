/*
 * Prepares HDS sessions and serves the connections that use them. A setup write goes through Setup
 * to Prepare, which derives the keys, opens the listener if there is none and adds a pending entry
 * that lasts 10 s. The accept task gives each connection a task running serve, which finds the
 * session by trying the pending keys on the first frame, answers hello and then hands messages to
 * Handle until a read fails. mu_ guards the listener, pending entries, live connections and close
 * count, and is not held during connection reads or the Handle and Closed callbacks.
 */
#include "pellow/hds/conn.h"

#include <chrono>

#include <fmt/core.h>

#include "pellow/hap/chars.h"
#include "pellow/hap/status.h"
#include "pellow/tlv8/tlv8.h"
#include "platform/json.h"
#include "platform/net/socket.h"

namespace pellow::hds {

namespace {

using namespace std::chrono_literals;

// How long a prepared stream waits for its connection, and the connection
// for its first frame.
constexpr platform::Clock::Duration kExpectFor = 10s;
constexpr platform::Clock::Duration kAcceptRetry = 1s;
// Failures in a row. With a pause of 1 s after each of the first 60, accept gives up after about a
// minute.
constexpr int kMaxAcceptFailures = 61;

// Setup request and response items.
constexpr std::uint8_t kCommand = 1;
constexpr std::uint8_t kTransport = 2;
constexpr std::uint8_t kSalt = 3;
// The response reuses numbers 1 and 2 with other meanings, while the salt is 3 both ways. kPort
// numbers an item nested inside kParams.
constexpr std::uint8_t kStatus = 1;
constexpr std::uint8_t kParams = 2;
constexpr std::uint8_t kPort = 1;

platform::Error invalid() { return hap::Status{hap::kInvalidValue}; }

// The single byte of the first item of that type equals want.
bool byteIs(const tlv8::Items& items, std::uint8_t type, int want) { return items.Byte(type) == want; }

}  // namespace

Server::Server() {
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  life_ = ctx;
  stop_ = cancel;
}

Server::~Server() {
  // Order matters: closing the listener and connections and cancelling life_ unblocks the tasks,
  // and only then can Wait return. The tasks use this object, so they must be gone before its
  // members are.
  Close();
  stop_();
  tasks_.Cancel();
  tasks_.Wait();
}

void Server::logf(const std::string& line) const {
  if (Logf) Logf(line);
}

// Takes mu_ itself, so it must not be called with the lock held.
bool Server::expecting() {
  const auto now = clock().Now();
  std::lock_guard lock(mu_);
  for (const prepared& p : pending_) {
    if (now <= p.expires) return true;
  }
  return false;
}

platform::Result<Server::Prepared> Server::Prepare(std::string_view controller, std::span<const std::uint8_t> shared,
                                                   std::span<const std::uint8_t> controllerSalt) {
  Prepared out;
  if (auto r = Random ? Random(out.Salt) : platform::SecureRandom(out.Salt); !r) return platform::Fail(r.error());
  Keys keys = DeriveKeys(shared, controllerSalt, out.Salt);

  // Held while listening starts, so that two setups at once share one listener.
  std::lock_guard lock(mu_);
  if (!ln_) {
    platform::Result<std::unique_ptr<platform::net::Listener>> ln =
        Listen ? Listen() : platform::net::ListenTCP(*platform::net::Addr::Parse("[::]:0"));
    if (!ln && !Listen) ln = platform::net::ListenTCP(*platform::net::Addr::Parse("0.0.0.0:0"));  // no IPv6 here
    if (!ln) return platform::Fail(ln.error());
    std::shared_ptr<platform::net::Listener> l = std::move(*ln);
    // A port nobody accepts on would leave the controller's connection
    // hanging: without the task the setup fails instead.
    if (!tasks_.Go("hds accept", [this, l] { accept(l); }, [raw = l.get()] { (void)raw->Close(); })) {
      (void)l->Close();
      return platform::Fail(platform::Error("hds: no task to accept the connection"));
    }
    // Set while mu_ is still held. An accept task that fails at once needs the lock to compare
    // ln_, so it can't miss this.
    ln_ = std::move(l);
    port_ = ln_->Addr().port;
  }
  const auto now = clock().Now();
  std::erase_if(pending_, [now](const prepared& p) { return p.expires <= now; });
  pending_.push_back({std::string(controller), keys, now + kExpectFor});
  // The pending entry has its own copy by now; this clears the local one.
  platform::Wipe(keys.Read);
  platform::Wipe(keys.Write);
  out.Port = port_;
  return out;
}

void Server::accept(const std::shared_ptr<platform::net::Listener>& ln) {
  int failures = 0;
  for (;;) {
    auto c = ln->Accept(life_);
    if (c) {
      failures = 0;
      std::shared_ptr<platform::net::Conn> nc(std::move(*c));
      const std::string name = "hds conn " + nc->RemoteAddr().String();
      (void)tasks_.Go(
          name, [this, nc] { serve(nc); }, [raw = nc.get()] { (void)raw->Close(); });
      continue;
    }
    if (platform::Is(c.error(), platform::net::ErrListenerClosed) || life_.Done() ||
        ++failures >= kMaxAcceptFailures) {
      {
        std::lock_guard lock(mu_);
        // Only if it is still this listener: a Close and a new Prepare may have put another in its
        // place. With ln_ empty the next Prepare listens again.
        if (ln_ == ln) ln_.reset();
      }
      (void)ln->Close();
      return;
    }
    (void)clock().Sleep(life_, kAcceptRetry);
  }
}

void Server::Serve(std::unique_ptr<platform::net::Conn> nc) { serve(std::shared_ptr<platform::net::Conn>(std::move(nc))); }

void Server::serve(const std::shared_ptr<platform::net::Conn>& nc) {
  std::uint64_t closes = 0;
  {
    std::lock_guard lock(mu_);
    // Noted before anything else, so that a Close at any later point before joining shows as a
    // changed count.
    closes = closes_;
  }
  if (!expecting()) {
    (void)nc->Close();
    return;
  }
  platform::Result<Frame> first;
  {
    auto [ctx, cancel] = platform::WithCancel(life_);
    // Cancels the read below if the controller connects but sends no full frame in time.
    platform::Clock::Timer deadline = clock().AfterFunc(kExpectFor, cancel);
    first = readFrameMax(ctx, *nc, kMaxFirstPayload);
    cancel();
  }
  if (!first) {
    (void)nc->Close();
    return;
  }

  std::shared_ptr<Conn> c;
  std::optional<Bytes> payload;
  {
    const auto now = clock().Now();
    std::lock_guard lock(mu_);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (now > it->expires) continue;
      // Only the matching key opens the frame, and that is what identifies the session. Frames
      // coming in are opened with keys.Write, so the key names are seen from the controller's
      // side.
      payload = first->open(it->keys.Write, 0);
      if (!payload) continue;
      // The last argument is 1 because frame 0 was already opened here.
      c = std::make_shared<Conn>(it->controller, nc, it->keys.Read, it->keys.Write, 1);
      // An entry serves one connection. The erase invalidates the iterator, so the loop has to
      // stop here.
      pending_.erase(it);
      break;
    }
  }
  if (!c) {
    logf(fmt::format("hds: {}: a connection no session expects", nc->RemoteAddr().String()));
    (void)nc->Close();
    return;
  }

  auto hello = decode(*payload);
  if (!hello || hello->Protocol != "control" || hello->Type != kRequest || hello->Topic != "hello") {
    logf("hds: the first message wasn't hello");
    c->Close();
    return;
  }
  // Joins the set before the reply, so that a Close after the controller
  // saw the hello always ends it; a Close since this connection came in
  // ends it here.
  bool joined = false;
  {
    std::lock_guard lock(mu_);
    if (closes_ == closes) {
      conns_.insert(c);
      joined = true;
    }
  }
  // With joined false no reply is sent. Closed isn't called on this path, since Handle never saw
  // the connection.
  if (!joined || !c->SendResponse("control", "hello", hello->ID, 0, {})) {
    std::lock_guard lock(mu_);
    conns_.erase(c);
    c->Close();
    return;
  }
  for (;;) {
    auto m = c->read(life_);
    if (!m) {
      const platform::Error& e = m.error();
      // A finished stream, a closed connection and a stopping server are ordinary ends and aren't
      // logged.
      if (!platform::Is(e, platform::ErrEOF) && !platform::Is(e, platform::net::ErrClosed) && !c->Done().Done() &&
          !life_.Done()) {
        logf(fmt::format("hds: {}", e));
      }
      break;
    }
    if (m->Type != kResponse && Handle) Handle(c, *m);
  }
  {
    std::lock_guard lock(mu_);
    conns_.erase(c);
  }
  c->Close();
  // Called last, with the connection out of the set and mu_ free, so the callback may use the
  // server.
  if (Closed) Closed(c);
}

platform::Result<hap::Input> Server::Setup(const hap::Value& written, const hap::Session& session) {
  const auto* text = std::get_if<std::string>(&written);
  if (text == nullptr) return platform::Fail(invalid());
  auto raw = platform::json::FromBase64(*text);
  if (!raw) return platform::Fail(invalid());
  auto items = tlv8::Decode(*raw);
  if (!items) return platform::Fail(invalid());
  const tlv8::Item* salt = items->Find(kSalt);
  if (!byteIs(*items, kCommand, 0) || !byteIs(*items, kTransport, 0) || salt == nullptr || salt->Value.size() != 32 ||
      session.Shared.empty()) {
    return platform::Fail(invalid());
  }
  auto p = Prepare(session.Controller, session.Shared, salt->Value);
  if (!p) return platform::Fail(p.error());
  // Low byte first: port 51826, 0xCA72, goes out as 72 CA.
  const std::uint8_t port[2] = {static_cast<std::uint8_t>(p->Port), static_cast<std::uint8_t>(p->Port >> 8)};
  return hap::Input(tlv8::Encode({
      tlv8::Byte(kStatus, 0),
      tlv8::Bytes(kParams, tlv8::Encode({tlv8::Bytes(kPort, port)})),
      tlv8::Bytes(kSalt, p->Salt),
  }));
}

std::shared_ptr<hap::Service> Server::Service() {
  std::lock_guard lock(mu_);
  // Built once and then shared, so repeated calls give the same service. Its write handler keeps a
  // pointer to this server.
  if (svc_) return svc_;
  auto setup = hap::TLV("131", {}, {"pr", "pw", "wr"});
  setup->OnWriteFrom = [this](const hap::Value& v, const hap::Session& s) { return Setup(v, s); };
  svc_ = std::make_shared<hap::Service>();
  svc_->Type = "129";
  svc_->Chars = {hap::TLV("130", SupportedConfiguration(), {"pr"}), setup, hap::Version("1.0")};
  return svc_;
}

void Server::Close() {
  std::shared_ptr<platform::net::Listener> ln;
  std::set<std::shared_ptr<Conn>> conns;
  {
    std::lock_guard lock(mu_);
    ln = std::move(ln_);
    ln_.reset();
    conns = conns_;
    // Turns away connections that are past the first check in serve but not yet in conns_.
    ++closes_;
  }
  if (ln) (void)ln->Close();
  // Works on a copy without the lock, because serve needs mu_ to take its connection out of the
  // set.
  for (const auto& c : conns) c->Close();
}

}  // namespace pellow::hds
