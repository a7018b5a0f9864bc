/*
 * Hub messages of the "dataSend" protocol become recording and picture streams, each with a
 * context made from one shared parent, so a stream can end alone or together with all others. An
 * accepted open claims its place under the mutex, is answered, and only then gets a task that
 * sends data. A stream may be ended from the reading task, its own task or Stop; whoever takes it
 * out of the shared state first cancels it and may tell the hub, and later attempts do nothing.
 * Sending and cancelling happen outside the mutex.
 */
#include "pellow/hds/recording.h"

#include <algorithm>
#include <chrono>
#include <string>

#include <fmt/core.h>

namespace pellow::hds {

// Record may simply return this error from send: run doesn't log it or count it as a failure.
const platform::Error ErrStreamEnded = platform::Error::Sentinel("hds: the recording stream ended");

namespace {

using namespace std::chrono_literals;

constexpr const char* kProtocol = "dataSend";
// How long a finished recording waits for the hub to close it, and how long
// a picture stream may stay open.
constexpr platform::Clock::Duration kCloseWait = 12s;
constexpr platform::Clock::Duration kSnapshotLimit = 25s;

// Body status of an open response.
constexpr std::int64_t kAccepted = 0;
constexpr std::int64_t kNotAllowed = 1;
constexpr std::int64_t kBusy = 2;
constexpr std::int64_t kUnsupported = 4;
constexpr std::int64_t kWrongTarget = 5;
// Header status of a refused open.
constexpr std::int64_t kRefused = 6;

// A missing key and a value of another type both give 0, so a close without a reason is logged as
// "normal" and an open without a streamId gets stream 0.
std::int64_t intOf(const Dict& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end()) return 0;
  const auto* i = it->second.If<std::int64_t>();
  return i != nullptr ? *i : 0;
}

// The view points into the dictionary's own string, so it must not outlive the message.
std::string_view textOf(const Dict& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end()) return {};
  const auto* s = it->second.If<std::string>();
  return s != nullptr ? std::string_view(*s) : std::string_view();
}

}  // namespace

// The reason is the index into the table, so the order of the words matters: 6 gives "timeout",
// while -1 and 10 give "unknown".
const char* ReasonText(std::int64_t reason) {
  static const char* const words[] = {"normal",      "not allowed", "busy",     "cancelled",   "unsupported",
                                      "unexpected failure", "timeout", "bad data", "protocol error",
                                      "invalid configuration"};
  if (reason < 0 || reason >= static_cast<std::int64_t>(std::size(words))) return "unknown";
  return words[reason];
}

Recording::Recording() {
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  life_ = ctx;
  stop_ = cancel;
}

// Ending the parent context first wakes the tasks that wait on a stream, such as the 12 s sleep in
// run; the wait then keeps the members alive until no task uses them.
Recording::~Recording() {
  stop_();
  tasks_.Cancel();
  tasks_.Wait();
}

void Recording::logf(const std::string& line) const {
  if (Logf) Logf(line);
}

bool Recording::Handle(const std::shared_ptr<Conn>& c, const Message& m) {
  if (m.Protocol != kProtocol) return false;
  const std::int64_t id = intOf(m.Body, "streamId");
  if (m.Type == kRequest && m.Topic == "open") {
    open(c, id, m);
  } else if (m.Type == kEvent && (m.Topic == "close" || m.Topic == "ack")) {
    bool current = false;
    {
      std::lock_guard lock(mu_);
      // The id alone isn't enough: a second connection may use the same number for a stream of its
      // own.
      current = cur_ && cur_->c == c && cur_->id == id;
    }
    if (current) {
      const std::int64_t reason = intOf(m.Body, "reason");
      logf(fmt::format("hds: recording stream {}: the hub sent {}, reason {} ({})", id, m.Topic, reason,
                       ReasonText(reason)));
    }
    end(c.get(), id, -1);
    // The id may belong to either kind of stream, so both are tried; the one that finds no match
    // does nothing. The hub ended the stream itself, hence -1 and no close event back.
    endSnapshot(c.get(), id, -1);
  }
  return true;
}

bool Recording::respond(const std::shared_ptr<Conn>& c, std::int64_t req, std::int64_t status) {
  return c->SendResponse(kProtocol, "open", req, status == kAccepted ? 0 : kRefused, {{"status", status}}).has_value();
}

// The inner context ends with ctx or through the callback when the connection closes, so one wait
// covers both. If both have ended by the time of the check, the answer is false.
bool Recording::connClosedFirst(const Conn& c, const platform::Context& ctx) {
  auto [w, wake] = platform::WithCancel(ctx);
  const platform::Context done = c.Done();
  const std::uint64_t cb = done.OnDone(wake);
  w.Wait();
  done.StopCallback(cb);
  wake();
  return done.Done() && !ctx.Done();
}

std::pair<platform::Context, Recording::streamPtr> Recording::newStream(const std::shared_ptr<Conn>& c,
                                                                        std::int64_t id) {
  auto [ctx, cancel] = platform::WithCancel(life_);
  auto s = std::make_shared<stream>();
  s->c = c;
  s->id = id;
  s->cancel = std::move(cancel);
  return {ctx, s};
}

void Recording::open(const std::shared_ptr<Conn>& c, std::int64_t id, const Message& m) {
  const std::string_view target = textOf(m.Body, "target");
  const std::string_view type = textOf(m.Body, "type");
  if (target == "controller" && type == "ipcamera.snapshot") {
    openSnapshot(c, id, m.ID);
    return;
  }
  if (target != "controller" || type != "ipcamera.recording") {
    (void)respond(c, m.ID, kWrongTarget);
    return;
  }
  if ((Allowed && !Allowed()) || !Record) {
    (void)respond(c, m.ID, kNotAllowed);
    return;
  }
  auto [ctx, s] = newStream(c, id);
  {
    // Test and claim share one lock, so of two opens at the same time only one gets the place and
    // the other is answered busy.
    std::lock_guard lock(mu_);
    if (cur_) {
      s.reset();
    } else {
      cur_ = s;
    }
  }
  if (!s) {
    (void)respond(c, m.ID, kBusy);
    return;
  }
  // The answer goes out before the tasks start, so no data event can precede it. If it fails, the
  // place is freed for the next open.
  if (!respond(c, m.ID, kAccepted)) {
    end(c.get(), id, -1);
    return;
  }
  const std::string name = fmt::format("hds recording {}", id);
  // Without its tasks the stream would hold the one recording there is room
  // for and send nothing: it is closed as a failed one.
  if (!tasks_.Go(name + " watch",
                 [this, ctx, s] {
                   if (connClosedFirst(*s->c, ctx)) end(s->c.get(), s->id, -1);
                 }) ||
      !tasks_.Go(name, [this, ctx, s] { run(ctx, s); })) {
    logf(fmt::format("hds: recording stream {}: no task could be started for it", id));
    end(c.get(), id, kReasonUnexpectedFailure);
  }
}

// Moving cur_ out under the lock lets just one caller get past the check, so a stream gets at most
// one close event however many ends race.
void Recording::end(const Conn* c, std::int64_t id, std::int64_t reason) {
  streamPtr s;
  {
    std::lock_guard lock(mu_);
    if (!cur_ || cur_->c.get() != c || cur_->id != id) return;
    s = std::move(cur_);
  }
  s->cancel();
  if (reason >= 0) (void)s->c->SendEvent(kProtocol, "close", {{"streamId", id}, {"reason", reason}});
}

void Recording::Stop(std::int64_t reason) {
  streamPtr s;
  {
    std::lock_guard lock(mu_);
    s = cur_;
  }
  // A new stream may have replaced this one since the lock was released; end compares connection
  // and id again and leaves the new one alone.
  if (s) end(s->c.get(), s->id, reason);
}

void Recording::run(const platform::Context& ctx, const streamPtr& s) {
  // Only this task calls send, so the sequence needs no lock.
  std::int64_t seq = 1;
  bool first = true;
  bool lastSent = false;
  const SendFunc send = [&](const Fragment& f) -> platform::Result<void> {
    if (ctx.Done() || lastSent) return platform::Fail(ErrStreamEnded);
    if (!sendChunks(*s, f.Data, first ? "mediaInitialization" : "mediaFragment", seq, f.Last)) {
      return platform::Fail(ErrStreamEnded);
    }
    first = false;
    lastSent = f.Last;
    ++seq;
    return {};
  };
  auto r = Record(ctx, send);
  // An ended context means the stream was already ended elsewhere, so neither an error from Record
  // nor a close is reported.
  if (ctx.Done()) return;
  if (!r && !platform::Is(r.error(), ErrStreamEnded)) {
    logf(fmt::format("hds: recording stream {}: {}", s->id, r.error()));
    end(s->c.get(), s->id, kReasonUnexpectedFailure);
    return;
  }
  if (clock().Sleep(ctx, kCloseWait)) end(s->c.get(), s->id, kReasonCancelled);
}

// All chunks of one fragment share seq. 600000 bytes go out as chunks 1 to 3 of 262144, 262144 and
// 75712 bytes; the first alone carries the total size, the last alone endOfStream. Empty data
// still sends one empty chunk, because the loop tests at its end.
platform::Result<void> Recording::sendChunks(const stream& s, std::span<const std::uint8_t> data, const char* dataType,
                                             std::int64_t seq, bool endOfStream) {
  std::size_t off = 0;
  std::int64_t k = 1;
  do {
    const std::size_t n = std::min(kChunkSize, data.size() - off);
    const bool last = off + n == data.size();
    Dict meta{{"dataType", dataType},
              {"dataSequenceNumber", seq},
              {"dataChunkSequenceNumber", k},
              {"isLastDataChunk", last}};
    if (k == 1) meta.emplace("dataTotalSize", static_cast<std::uint64_t>(data.size()));
    Dict body{{"streamId", s.id},
              {"packets", List{Dict{{"data", Bytes(data.begin() + off, data.begin() + off + n)},
                                    {"metadata", std::move(meta)}}}}};
    if (last) body.emplace("endOfStream", endOfStream);
    if (auto r = s.c->SendEvent(kProtocol, "data", body); !r) return r;
    off += n;
    ++k;
  } while (off < data.size());
  return {};
}

void Recording::openSnapshot(const std::shared_ptr<Conn>& c, std::int64_t id, std::int64_t req) {
  if (!Snapshot) {
    (void)respond(c, req, kUnsupported);
    return;
  }
  if (SnapshotAllowed && !SnapshotAllowed()) {
    (void)respond(c, req, kNotAllowed);
    return;
  }
  auto [ctx, s] = newStream(c, id);
  s->expired = std::make_shared<std::atomic<bool>>(false);
  // The flag is set before the cancel, so a task woken by the cancel already sees that time ran
  // out. The callback holds the flag and the cancel function, not the stream that owns the timer.
  s->limit = clock().AfterFunc(kSnapshotLimit, [expired = s->expired, cancel = s->cancel] {
    expired->store(true);
    cancel();
  });
  {
    std::lock_guard lock(mu_);
    snaps_.insert(s);
  }
  if (!respond(c, req, kAccepted)) {
    endSnapshot(c.get(), id, -1);
    return;
  }
  const bool taking = tasks_.Go(fmt::format("hds snapshot {}", id), [this, ctx, s] {
    auto pic = Snapshot(ctx);
    // Checked before the picture, since a Snapshot cut short by the limit may return an error that
    // would otherwise be reported as an unexpected failure.
    if (s->expired->load()) {
      endSnapshot(s->c.get(), s->id, kReasonTimeout);
      return;
    }
    if (!pic || pic->empty()) {
      logf(fmt::format("hds: snapshot stream {}: {}", s->id, pic ? std::string("the picture is empty") : pic.error().Text()));
      endSnapshot(s->c.get(), s->id, kReasonUnexpectedFailure);
      return;
    }
    if (!sendChunks(*s, *pic, "image", 1, true)) {
      endSnapshot(s->c.get(), s->id, -1);
      return;
    }
    const bool closed = connClosedFirst(*s->c, ctx);
    // The wait ends in one of four ways: after a close from the hub the stream is already gone and
    // this call does nothing; a closed connection or the Recording's end gives -1; the 25 s limit
    // gives a timeout.
    endSnapshot(s->c.get(), s->id, closed || life_.Done() ? -1 : kReasonTimeout);
  });
  if (!taking) {
    logf(fmt::format("hds: snapshot stream {}: no task could be started for it", id));
    endSnapshot(c.get(), id, kReasonUnexpectedFailure);
  }
}

// Works like end, but on the set: erasing under the lock decides which caller cancels the stream,
// stops its timer and sends the close.
void Recording::endSnapshot(const Conn* c, std::int64_t id, std::int64_t reason) {
  streamPtr s;
  {
    std::lock_guard lock(mu_);
    auto it = std::find_if(snaps_.begin(), snaps_.end(),
                           [c, id](const streamPtr& p) { return p->c.get() == c && p->id == id; });
    if (it == snaps_.end()) return;
    s = *it;
    snaps_.erase(it);
  }
  s->cancel();
  s->limit.Stop();
  if (reason >= 0) (void)s->c->SendEvent(kProtocol, "close", {{"streamId", id}, {"reason", reason}});
}

}  // namespace pellow::hds
