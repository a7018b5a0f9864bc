/*
 * Keeps a push connection alive and turns what arrives on it into events. An outer loop obtains or
 * verifies credentials, runs one session, and then either registers anew or waits with a growing
 * back-off. In a session a reader task and heartbeat timers feed one inbox, and the session loop
 * alone acts on what comes out, so its state needs no lock. Credentials, unreported message IDs
 * and the memory of seen messages outlive a session, so a reconnect neither loses them nor hands a
 * remembered message on twice. The event channel is closed when the outer loop ends.
 */
#include "platform/push/receiver.h"

#include <algorithm>
#include <deque>
#include <set>

#include <fmt/format.h>

#include "platform/push/ece.h"
#include "platform/push/mcs.h"
#include "platform/push/register.h"
#include "platform/task_group.h"

namespace platform::push {
namespace {

// Persistent IDs remembered to recognise a message delivered again.
constexpr std::size_t kSeenIDs = 512;

// The sizes are those of the private scalar, public point and auth secret that decryption takes.
// Checking them here turns damaged saved credentials into a new registration instead of messages
// that silently fail to decrypt.
bool usable(const Credentials& c) {
  return c.AndroidID != 0 && c.SecurityToken != 0 && !c.Token.empty() && c.PrivateKey.size() == 32 &&
         c.PublicKey.size() == 65 && c.AuthSecret.size() == 16;
}

// What the connection's task waits on: a frame, the reader's end, or a tick
// of the heartbeat timers.
struct Tick {
  // Number of the arming that produced this tick; one that is no longer the latest is ignored.
  std::uint64_t gen = 0;
  bool deadline = false;  // the wait for an answer to a ping passed
};
struct ReadEnd {
  Error cause;
};
using Input = std::variant<mcs::Frame, ReadEnd, Tick>;

}  // namespace

// The returned names view string literals, so they stay valid after the Config is gone.
std::vector<std::string_view> Config::Missing() const {
  std::vector<std::string_view> out;
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"APIKey", &APIKey},         {"ProjectID", &ProjectID},
      {"AppID", &AppID},           {"CheckinURL", &CheckinURL},
      {"InstallationsURL", &InstallationsURL}, {"RegistrationsURL", &RegistrationsURL},
      {"SendURL", &SendURL},       {"MCSHost", &MCSHost},
  };
  for (const auto& [name, v] : fields)
    if (v->empty()) out.push_back(name);
  if (MCSPort == 0) out.push_back("MCSPort");
  return out;
}

struct Receiver::State {
  std::optional<Credentials> creds;
  // Persistent IDs received since the last login, told at the next one.
  std::vector<std::string> unacked;
  // Holds the same IDs as seen, in order of arrival, so the oldest can be found and dropped.
  std::deque<std::string> seenOrder;
  std::set<std::string> seen;
  bool loggedIn = false;
  // The credentials were handed in, not registered by this receiver.
  bool fromSaved = false;
};

Receiver::Receiver(Config cfg, Options opts)
    : cfg_(std::move(cfg)), opts_(std::move(opts)), st_(std::make_unique<State>()) {
  // Reads the member, because the parameter has been moved from by now.
  st_->creds = opts_.creds;
  st_->fromSaved = opts_.creds.has_value();
}

// Defined here because destroying the unique_ptr needs State to be a complete type.
Receiver::~Receiver() = default;

namespace {

// Handles one connection for Run. It holds references, so the config, options, channel and clock
// must outlive it; what has to survive the connection is passed to run and changed in place.
class Session {
 public:
  Session(const Config& cfg, const Options& opts, Chan<Event>& events, Clock& clock)
      : cfg_(cfg), opts_(opts), events_(events), clock_(clock) {}

  // One connection: the login, then frames until it fails.
  Result<void> run(const Context& ctx, Credentials& creds, std::vector<std::string>& unacked,
                   std::deque<std::string>& seenOrder, std::set<std::string>& seen, bool& loggedIn,
                   bool& refused) {
    auto conn = opts_.dial(ctx, cfg_.MCSHost, cfg_.MCSPort);
    if (!conn) return Fail(Wrap(conn.error(), "push: connecting"));
    std::unique_ptr<net::Conn> c = std::move(*conn);
    auto child = WithCancel(ctx);
    const Context sctx = child.first;
    auto cancel = child.second;
    // Shared with the heartbeat timer, whose function may still be running
    // when the session ends.
    auto inbox = std::make_shared<Chan<Input>>(64);
    Chan<Input>& in = *inbox;
    TaskGroup tasks;
    net::Conn* raw = c.get();
    (void)tasks.Go(
        "push reader",
        [&] {
          std::vector<std::uint8_t> buf(16 << 10);
          mcs::FrameReader fr;
          for (;;) {
            auto n = raw->Read(sctx, buf);
            if (!n) {
              (void)in.Send(sctx, ReadEnd{n.error()});
              return;
            }
            fr.Feed(std::string_view(reinterpret_cast<const char*>(buf.data()), *n));
            // One read may complete several frames or none, so the frame reader is drained before
            // the next read.
            while (auto f = fr.Next()) {
              if (!*f) {
                (void)in.Send(sctx, ReadEnd{f->error()});
                return;
              }
              if (!in.Send(sctx, std::move(**f))) return;
            }
          }
        },
        [raw] { (void)raw->Close(); });
    // The reader task uses raw and this function's locals by reference, so it has to finish before
    // they go. The context is cancelled and the connection closed before the wait, since a read
    // might otherwise keep the task going.
    auto stop = [&] {
      cancel();
      (void)raw->Close();
      tasks.Cancel();
      tasks.Wait();
    };

    // The version byte is sent once per connection, directly ahead of the login frame and in the
    // same write.
    std::string hello(1, static_cast<char>(mcs::kVersion));
    hello += mcs::EncodeFrame(mcs::kLoginRequest, mcs::Encode(mcs::LoginRequest{
                                                      creds.AndroidID, creds.SecurityToken, unacked}));
    if (auto w = write(sctx, *raw, hello); !w) {
      stop();
      return w;
    }

    // Counts the frames received on this connection, the login response included, for the
    // heartbeats to report.
    std::int32_t streamIn = 0;
    std::uint64_t gen = 0;
    Clock::Timer timer;
    // Replaces the running timer and raises the generation. If tick 3 is already queued when a
    // frame causes arming 4, tick 3 is recognised as outdated and dropped.
    auto arm = [&](bool deadline) {
      const std::uint64_t g = ++gen;
      timer = clock_.AfterFunc(deadline ? opts_.heartbeat_wait : opts_.heartbeat,
                               [inbox, g, deadline] { (void)inbox->TrySend(Tick{g, deadline}); });
    };
    arm(true);  // the login must be answered in time too
    Result<void> out;
    for (;;) {
      auto next = in.Recv(sctx);
      if (!next) {
        out = Fail(next.error());
        break;
      }
      if (auto* end = std::get_if<ReadEnd>(&*next)) {
        out = Fail(Wrap(end->cause, "push: connection"));
        break;
      }
      if (auto* t = std::get_if<Tick>(&*next)) {
        if (t->gen != gen) continue;
        // An idle tick sends a ping and starts the shorter-lived state of waiting; if that wait
        // ends without a frame, the connection is given up.
        if (t->deadline) {
          out = Fail("push: connection: no answer from the service");
          break;
        }
        arm(true);  // before the ping goes, so that its answer cannot come first
        if (auto w = write(sctx, *raw, mcs::EncodeFrame(mcs::kHeartbeatPing, mcs::Encode(mcs::Heartbeat{streamIn})));
            !w) {
          out = w;
          break;
        }
        continue;
      }
      auto& f = std::get<mcs::Frame>(*next);
      ++streamIn;
      // Any frame shows that the service is alive, so it also ends the wait after a ping. Before
      // the login succeeds the timer is left alone, or other frames could postpone the login's
      // deadline.
      if (loggedIn) arm(false);
      Result<void> r;
      switch (f.tag) {
        case mcs::kLoginResponse: {
          auto lr = mcs::DecodeLoginResponse(f.body);
          if (!lr) {
            r = Fail(lr.error());
            break;
          }
          if (lr->errorCode) {
            // Set apart from the error, so that Run discards the credentials and does not merely
            // retry with them.
            refused = true;
            r = Fail(fmt::format("push: login refused with code {}", *lr->errorCode));
            break;
          }
          loggedIn = true;
          // Cleared once the login carrying these IDs is accepted; after a failed attempt they are
          // sent again.
          unacked.clear();
          // Replaces the login deadline, which the arming above skipped because loggedIn was still
          // false.
          arm(false);
          if (!events_.Send(sctx, Connected{})) r = Fail("push: stopped");
          break;
        }
        case mcs::kHeartbeatPing:
          r = write(sctx, *raw, mcs::EncodeFrame(mcs::kHeartbeatAck, mcs::Encode(mcs::Heartbeat{streamIn})));
          break;
        case mcs::kHeartbeatAck:
          break;
        case mcs::kClose:
          r = Fail("push: connection closed by the service");
          break;
        case mcs::kDataMessage:
          r = message(sctx, *raw, f.body, creds, unacked, seenOrder, seen);
          break;
        default:
          break;  // stanzas the receiver has no use for
      }
      // A break in the switch leaves just the switch, so a failed handler ends the loop here.
      if (!r) {
        out = r;
        break;
      }
    }
    timer.Stop();
    stop();
    return out;
  }

 private:
  static Result<void> write(const Context& ctx, net::Conn& c, std::string_view bytes) {
    auto w = c.Write(ctx, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (!w) return Fail(Wrap(w.error(), "push: connection"));
    return {};
  }

  // Acknowledges, then drops duplicates, then decrypts and hands on. A failed return ends the
  // connection, so a message that merely cannot be decrypted returns success.
  Result<void> message(const Context& ctx, net::Conn& c, std::string_view body, const Credentials& creds,
                       std::vector<std::string>& unacked, std::deque<std::string>& seenOrder,
                       std::set<std::string>& seen) {
    auto m = mcs::DecodeDataMessage(body);
    if (!m) return Fail(m.error());
    const std::string pid = m->persistentID;
    if (!pid.empty()) {
      // Comes before the duplicate check, so a message delivered again is acknowledged again. If
      // the write fails, the ID is not yet remembered and a later delivery is handled as new.
      if (auto w = write(ctx, c, mcs::EncodeFrame(mcs::kIqStanza, mcs::EncodeSelectiveAck({pid}))); !w) return w;
      unacked.push_back(pid);
      // Each was acknowledged on its own already; the login repeats only the
      // latest, in case those acknowledgements were lost with the connection.
      if (unacked.size() > kSeenIDs) unacked.erase(unacked.begin());
      if (seen.contains(pid)) return {};
      seen.insert(pid);
      seenOrder.push_back(pid);
      // The 513th ID pushes out the first; both containers change together to stay in step.
      if (seenOrder.size() > kSeenIDs) {
        seen.erase(seenOrder.front());
        seenOrder.pop_front();
      }
    }
    if (m->rawData.empty()) return {};  // a message without a body carries no push
    auto plain = DecryptWebPush({reinterpret_cast<const std::uint8_t*>(m->rawData.data()), m->rawData.size()},
                                creds.PrivateKey, creds.AuthSecret);
    if (!plain) return {};  // not for these keys; nothing to hand on
    if (!events_.Send(ctx, Message{std::move(*plain), pid})) return Fail("push: stopped");
    return {};
  }

  const Config& cfg_;
  const Options& opts_;
  Chan<Event>& events_;
  Clock& clock_;
};

}  // namespace

// Each pass settles the credentials, connects if that worked, and decides how to go on. A Send
// that fails ends the loop, as nobody is left to take events.
void Receiver::Run(const Context& ctx) {
  Clock& clock = opts_.clock ? *opts_.clock : SystemClock();
  Clock::Duration wait = opts_.first_backoff;
  State& st = *st_;
  while (!ctx.Done()) {
    Result<void> r;
    bool refused = false;
    // Treated like a refusal by the service, but without contacting it.
    if (st.creds && !usable(*st.creds)) {
      refused = true;
      r = Fail("push: saved credentials unusable");
    } else if (st.creds) {
      auto ids = Checkin(ctx, opts_.http, cfg_, {st.creds->AndroidID, st.creds->SecurityToken});
      if (!ids) {
        r = Fail(ids.error());
      } else if (ids->androidID != st.creds->AndroidID || ids->securityToken != st.creds->SecurityToken) {
        // Another pair of IDs means the saved device is not the one the service answered for, so
        // its registration is dropped.
        refused = true;
        r = Fail("push: check-in gave another device");
      }
    } else {
      auto c = RegisterNew(ctx, opts_.http, cfg_);
      if (!c) {
        r = Fail(c.error());
      } else {
        st.creds = *c;
        st.fromSaved = false;
        // These IDs belong to the previous registration and must not be reported under the new
        // one.
        st.unacked.clear();
        // Sent before the session starts, so the consumer gets the credentials ahead of any
        // message that arrived for them.
        if (!events_.Send(ctx, NewCredentials{*c})) break;
      }
    }
    if (r && st.creds) {
      // Still true after an earlier session; without the reset, a failed dial would be reported as
      // a lost connection and would reset the back-off.
      st.loggedIn = false;
      Session s(cfg_, opts_, events_, clock);
      r = s.run(ctx, *st.creds, st.unacked, st.seenOrder, st.seen, st.loggedIn, refused);
      // Just a session that logged in restarts the back-off, so repeated failures before login
      // keep lengthening the wait.
      if (st.loggedIn) {
        wait = opts_.first_backoff;
        if (!events_.Send(ctx, Disconnected{r ? Error("push: connection ended") : r.error()})) break;
      }
    }
    if (ctx.Done()) break;
    if (refused) {
      // Whatever the service refused is registered anew: at once for saved
      // credentials, after the back-off for ones this receiver just made.
      st.creds.reset();
      st.unacked.clear();
      // The flag is cleared as it is read, so the immediate retry happens once and later refusals
      // go through the back-off.
      if (std::exchange(st.fromSaved, false)) {
        if (!events_.Send(ctx, CredentialsRefused{})) break;
        continue;
      }
    }
    const Error cause = r ? Error("push: connection ended") : r.error();
    if (!events_.Send(ctx, RetryNotice{cause, wait})) break;
    if (!clock.Sleep(ctx, wait)) break;
    // With a first wait of 1 s and a maximum of 5 s, successive failures wait 1, 2, 4, 5 and 5 s.
    wait = std::min(wait * 2, opts_.max_backoff);
  }
  // The loop is left by its condition or a break, never by a return, so the consumer sees the
  // channel close on those paths.
  events_.Close();
}

}  // namespace platform::push
