// The per-connection event queue: at most one pending message per
// characteristic, in the order each first became pending, with switch presses
// appended up to 16 KiB.
#include <gtest/gtest.h>

#include "pellow/hap/conn.h"

namespace pellow::hap {
namespace {

// Keeps every write as one piece.
class Recorder final : public platform::net::Conn {
 public:
  // Nothing ever arrives; the tests drive the queue directly instead of running the connection.
  platform::Result<std::size_t> Read(const platform::Context&, std::span<std::uint8_t>) override {
    return platform::Fail(platform::ErrEOF);
  }
  platform::Result<std::size_t> Write(const platform::Context&, std::span<const std::uint8_t> d) override {
    // A failing write records nothing, so `writes` holds only the pieces that were accepted.
    if (fail) return platform::Fail("broken pipe");
    writes->emplace_back(d.begin(), d.end());
    return d.size();
  }
  platform::Result<void> Close() override {
    *closed = true;
    return {};
  }
  platform::net::Addr LocalAddr() const override { return {}; }
  platform::net::Addr RemoteAddr() const override { return {}; }

  // Held through shared pointers so that a test can still inspect them once the connection owns
  // the recorder.
  std::shared_ptr<std::vector<std::string>> writes = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<bool> closed = std::make_shared<bool>(false);
  bool fail = false;
};

std::shared_ptr<const std::string> msg(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// Members are destroyed in reverse order, so the rig's hold on the connection goes before the
// server it was built on.
struct Rig {
  Server server;
  std::shared_ptr<std::vector<std::string>> writes;
  std::shared_ptr<bool> closed;
  std::shared_ptr<conn> c;
  explicit Rig(bool fail = false) {
    auto r = std::make_unique<Recorder>();
    r->fail = fail;
    // Both pointers are copied out before std::move gives the recorder away.
    writes = r->writes;
    closed = r->closed;
    c = std::make_shared<conn>(server, platform::Context::Background(), std::move(r));
  }
  // Runs the writer over what is queued now, as if it had been blocked.
  void flush() {
    c->done();
    c->writeEvents();
  }
};

// Ten values for one characteristic leave a single write holding the last of them.
TEST(EventQueue, NewestValueReplacesAPendingOne) {
  Rig r;
  for (int i = 0; i < 10; ++i) r.c->queue({2, 10}, msg(fmt::format("v{}", i)), false);
  r.flush();
  EXPECT_EQ(*r.writes, std::vector<std::string>{"v9"});
}

TEST(EventQueue, PressesQueueBehindEachOther) {
  Rig r;
  for (int i = 0; i < 3; ++i) r.c->queue({3, 12}, msg(fmt::format("p{}", i)), true);
  r.flush();
  EXPECT_EQ(*r.writes, std::vector<std::string>{"p0p1p2"}) << "back to back in one write";
}

// The first two presses make 10,000 + 6,384 = 16,384 bytes, which still fits; one byte more drops
// both and leaves only "c". Had the second press already replaced the first, "c" would have joined
// the b's, so the expected result pins the limit from both sides.
TEST(EventQueue, AppendBeyond16KiBKeepsTheNewest) {
  Rig r;
  r.c->queue({3, 12}, msg(std::string(10'000, 'a')), true);
  r.c->queue({3, 12}, msg(std::string(6'384, 'b')), true);  // exactly 16,384 together
  r.c->queue({3, 12}, msg("c"), true);
  r.flush();
  EXPECT_EQ(*r.writes, std::vector<std::string>{"c"});
}

// x2 takes over the place x1 held, ahead of y1, and each characteristic gets a write of its own.
TEST(EventQueue, OrderOfFirstPending) {
  Rig r;
  r.c->queue({2, 10}, msg("x1"), false);
  r.c->queue({2, 11}, msg("y1"), false);
  r.c->queue({2, 10}, msg("x2"), false);
  r.flush();
  EXPECT_EQ(*r.writes, (std::vector<std::string>{"x2", "y1"}));
}

// The write error reaches no caller here; the closed flag is the visible effect.
TEST(EventQueue, FailedWriteClosesTheConnection) {
  Rig r(true);
  r.c->queue({2, 10}, msg("x"), false);
  r.flush();
  EXPECT_TRUE(*r.closed);
}

}  // namespace
}  // namespace pellow::hap
