#include "platform/net/first_byte.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "platform/net/socket.h"
#include "platform/task_group.h"

namespace platform::net {

namespace {

// An eventfd that wakes the poller. Shared with the clock's timer, whose
// function may still be running when the listener goes, so the descriptor is
// closed only once neither can write to it.
struct Wake {
  explicit Wake(int f) : fd(f) {}
  ~Wake() { ::close(fd); }
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;
  void Ring() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
  }
  void Drain() const {
    std::uint64_t n;
    [[maybe_unused]] auto r = ::read(fd, &n, sizeof n);
  }
  const int fd;
};

using Item = std::variant<std::unique_ptr<Conn>, Error>;

// What Accept waits on. Shared with the callbacks of callers' contexts, which
// may run after Accept has returned.
struct Handout {
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu.
  bool closed = false;
  std::deque<Item> ready;                   // to hand out, in order
  std::vector<std::unique_ptr<Conn>> fresh;  // accepted, not yet watched by the poller
  std::optional<Error> ended;                // why the wrapped listener stopped, for good
};

constexpr std::uint64_t kWakeKey = 0;
constexpr int kEventsAtOnce = 64;

class Awaiter final : public FirstByteListener {
 public:
  Awaiter(std::unique_ptr<Listener> inner, Clock::Duration wait, Clock& clock, int epoll, int wake)
      : inner_(std::move(inner)), wait_(wait), clock_(clock), epoll_(epoll), wake_(std::make_shared<Wake>(wake)) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    done_ = ctx;
    stop_ = cancel;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeKey;
    (void)::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_->fd, &ev);
  }

  // Starts the two tasks; false when the system gives no thread.
  [[nodiscard]] bool Start() {
    return tasks_.Go("first byte poll", [this] { pollLoop(); }) &&
           tasks_.Go("first byte accept", [this] { acceptLoop(); });
  }

  ~Awaiter() override {
    (void)Close();
    tasks_.Wait();
    ::close(epoll_);
  }

  Result<std::unique_ptr<Conn>> Accept(const Context& ctx) override {
    const auto h = handout_;
    // A connection already waiting is taken without arming the context's
    // callback, which a server that accepts one per request pays each time.
    {
      std::unique_lock lk(h->mu);
      if (!h->closed && !h->ready.empty() && !ctx.Done()) {
        Item item = std::move(h->ready.front());
        h->ready.pop_front();
        lk.unlock();
        if (auto* err = std::get_if<Error>(&item)) return Fail(*err);
        return std::move(std::get<std::unique_ptr<Conn>>(item));
      }
    }
    const auto id = ctx.OnDone([h] {
      std::lock_guard lk(h->mu);
      h->cv.notify_all();
    });
    std::unique_lock lk(h->mu);
    h->cv.wait(lk, [&] { return h->closed || !h->ready.empty() || h->ended || ctx.Done(); });
    Result<std::unique_ptr<Conn>> out = Fail(ErrListenerClosed);
    if (h->closed) {
      // Stays the error above.
    } else if (!h->ready.empty()) {
      Item item = std::move(h->ready.front());
      h->ready.pop_front();
      if (auto* err = std::get_if<Error>(&item)) {
        out = Fail(*err);
      } else {
        out = std::move(std::get<std::unique_ptr<Conn>>(item));
      }
    } else if (h->ended) {
      out = Fail(*h->ended);
    } else {
      out = Fail(*ctx.Err());
    }
    lk.unlock();
    ctx.StopCallback(id);
    return out;
  }

  Result<void> Close() override {
    std::call_once(closing_, [this] {
      std::deque<Item> ready;
      std::vector<std::unique_ptr<Conn>> fresh;
      {
        std::lock_guard lk(handout_->mu);
        handout_->closed = true;
        ready.swap(handout_->ready);
        fresh.swap(handout_->fresh);
        handout_->cv.notify_all();
      }
      // What was on its way to Accept is closed, not handed out.
      for (Item& item : ready) {
        if (auto* c = std::get_if<std::unique_ptr<Conn>>(&item)) (void)(*c)->Close();
      }
      for (auto& c : fresh) (void)c->Close();
      waiting_ -= fresh.size();
      stop_();
      wake_->Ring();
      // Waits for a Take in progress; none begins after this.
      std::lock_guard tl(taking_);
      taker_ = nullptr;
    });
    return inner_->Close();
  }

  net::Addr Addr() const override { return inner_->Addr(); }

  bool HandTo(Taker* taker) override {
    std::lock_guard tl(taking_);
    taker_ = taker;
    return true;
  }

  std::size_t Waiting() const override { return waiting_.load(); }

 private:
  struct Watched {
    std::unique_ptr<Conn> conn;
    int fd;
    Clock::Time deadline;
  };

  // Hands a connection to the taker when it has room and nothing waits
  // for Accept before it, else to Accept (as queue).
  void handOut(std::unique_ptr<Conn> c) {
    // Held until the connection is taken or queued, so the two tasks hand
    // out in turn and none overtakes one queued before it.
    std::lock_guard tl(taking_);
    if (taker_ != nullptr && nothingQueued() && taker_->Room()) {
      c = taker_->Take(std::move(c));
      if (!c) return;
    }
    queue(std::move(c));
  }

  // Whether Accept has nothing to hand out before a new connection.
  bool nothingQueued() const {
    std::lock_guard lk(handout_->mu);
    return !handout_->closed && handout_->ready.empty();
  }

  // Hands a connection (or an accept error) to Accept; closes it instead once
  // the listener is closed.
  void queue(Item item) {
    bool queued = false;
    {
      std::lock_guard lk(handout_->mu);
      if (!handout_->closed) {
        handout_->ready.push_back(std::move(item));
        queued = true;
      }
    }
    // Told once the lock is released: woken under it, Accept would only wait
    // again, for the lock, and be woken a second time.
    if (queued) {
      handout_->cv.notify_one();
    } else if (auto* c = std::get_if<std::unique_ptr<Conn>>(&item)) {
      (void)(*c)->Close();
    }
  }

  void acceptLoop() {
    Clock::Duration pause{};
    for (;;) {
      auto c = inner_->Accept(done_);
      if (!c) {
        if (done_.Done()) return;
        if (Is(c.error(), ErrListenerClosed)) {
          std::lock_guard lk(handout_->mu);
          handout_->ended = c.error();
          handout_->cv.notify_all();
          return;
        }
        // Out of descriptors or memory, most likely: said once per pause,
        // which grows while the errors go on.
        queue(c.error());
        pause = std::clamp<Clock::Duration>(pause * 2, std::chrono::milliseconds(5), std::chrono::seconds(1));
        (void)clock_.Sleep(done_, pause);
        continue;
      }
      pause = {};
      const int fd = (*c)->PollFd();
      if (fd < 0) {
        handOut(std::move(*c));
        continue;
      }
      // Most clients send at once, and their first bytes are often in before
      // the accept: those go out from here, without a round through the
      // poller (its wake, two epoll changes and a wait), which cost a
      // client that connects per request more than its request's parsing.
      char b;
      const auto got = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
      if (got > 0) {
        handOut(std::move(*c));
        continue;
      }
      if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        // Ended or failed before its first byte, as the poller would drop it.
        (void)(*c)->Close();
        continue;
      }
      {
        std::lock_guard lk(handout_->mu);
        if (handout_->closed) {
          (void)(*c)->Close();
          return;
        }
        handout_->fresh.push_back(std::move(*c));
        ++waiting_;
      }
      wake_->Ring();
    }
  }

  // Stops watching a connection: hands it out or closes it.
  void release(std::map<std::uint64_t, Watched>::iterator it, bool hand_out,
               std::map<std::uint64_t, Watched>& watched) {
    (void)::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    std::unique_ptr<Conn> c = std::move(it->second.conn);
    watched.erase(it);
    --waiting_;
    if (hand_out) {
      handOut(std::move(c));
    } else {
      (void)c->Close();
    }
  }

  void pollLoop() {
    // Keyed by arrival, and every connection waits the same time, so the
    // first one is always the next to run out of time.
    std::map<std::uint64_t, Watched> watched;
    std::uint64_t next_key = kWakeKey + 1;
    Clock::Timer timer;
    // The deadline the timer is set for; min: none (no deadline is ever min).
    Clock::Time armed = Clock::Time::min();
    epoll_event events[kEventsAtOnce];
    for (;;) {
      wake_->Drain();
      std::vector<std::unique_ptr<Conn>> fresh;
      {
        std::lock_guard lk(handout_->mu);
        if (handout_->closed) break;
        fresh.swap(handout_->fresh);
      }
      const Clock::Time now = clock_.Now();
      for (auto& c : fresh) {
        const int fd = c->PollFd();
        const std::uint64_t key = next_key++;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.u64 = key;
        auto it = watched.emplace(key, Watched{std::move(c), fd, now + wait_}).first;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
          // Not watchable (no memory for it): let the reader above wait.
          std::unique_ptr<Conn> unwatched = std::move(it->second.conn);
          watched.erase(it);
          --waiting_;
          handOut(std::move(unwatched));
        }
      }
      while (!watched.empty() && watched.begin()->second.deadline <= now) {
        release(watched.begin(), false, watched);
      }
      if (watched.empty()) {
        timer.Stop();
        armed = Clock::Time::min();
      } else if (const Clock::Time next = watched.begin()->second.deadline; armed != next) {
        timer = clock_.AfterFunc(next - now, [w = wake_] { w->Ring(); });
        armed = next;
      }
      const int n = ::epoll_wait(epoll_, events, kEventsAtOnce, -1);
      for (int i = 0; i < n; ++i) {
        // Copied out: epoll_event is packed, its u64 unaligned.
        const std::uint64_t key = events[i].data.u64;
        if (key == kWakeKey) continue;
        auto it = watched.find(key);
        if (it == watched.end()) continue;
        char b;
        const auto got = ::recv(it->second.fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        // A byte to read goes on; an end or an error before any byte is
        // dropped.
        release(it, got > 0, watched);
      }
    }
    timer.Stop();
    for (auto& [key, w] : watched) (void)w.conn->Close();
    waiting_ -= watched.size();
  }

  // Fixed after construction.
  const std::unique_ptr<Listener> inner_;
  const Clock::Duration wait_;
  Clock& clock_;
  const int epoll_;
  const std::shared_ptr<Wake> wake_;
  const std::shared_ptr<Handout> handout_ = std::make_shared<Handout>();
  Context done_ = Context::Background();  // ends at Close
  CancelFunc stop_;

  std::once_flag closing_;
  std::atomic<std::size_t> waiting_{0};

  // Held while a connection is offered to the taker or queued.
  std::mutex taking_;
  Taker* taker_ = nullptr;  // guarded by taking_; null once closed

  // The accepting task and the poller; last, so they end before what they use.
  TaskGroup tasks_;
};

}  // namespace

Result<std::unique_ptr<FirstByteListener>> AwaitFirstByte(std::unique_ptr<Listener> inner, Clock::Duration wait,
                                                          Clock* clock) {
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll < 0) return Fail(SocketError("first byte: epoll", errno));
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int err = errno;
    ::close(epoll);
    return Fail(SocketError("first byte: eventfd", err));
  }
  auto a = std::make_unique<Awaiter>(std::move(inner), wait, clock != nullptr ? *clock : SystemClock(), epoll, wake);
  if (!a->Start()) return Fail("first byte: no task to accept or poll with");
  return std::unique_ptr<FirstByteListener>(std::move(a));
}

}  // namespace platform::net
