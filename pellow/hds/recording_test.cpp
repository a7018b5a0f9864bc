/*
 * Feeds hand-made open, close and ack messages to Recording through Handle and checks each answer,
 * data event and close that comes back. An in-memory hub end opens and decodes the frames the
 * connection writes, then queues them for the test. Recording functions run on tasks: the
 * fixture's own takes one Script per recording from a queue, and reports through the sends and
 * ended queues, so popping those tells a test how far the task has got. A fake clock moves the 12
 * and 25 second limits, so a timer has to exist before a test advances past it.
 */
#include "pellow/hds/recording.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "pellow/hds/testdata/queue.h"
#include "platform/task.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace pellow::hds {
namespace {

using namespace std::chrono_literals;

// The hub's end of a connection: every frame the accessory writes is opened
// and decoded into a message; reads wait until the stream is closed.
class HubEnd final : public platform::Stream {
 public:
  explicit HubEnd(const Key& key) : key_(key) {}
  platform::Result<std::size_t> Read(const platform::Context&, std::span<std::uint8_t>) override {
    closedCtx_.Wait();
    return platform::Fail(platform::ErrEOF);
  }
  platform::Result<std::size_t> Write(const platform::Context&, std::span<const std::uint8_t> data) override {
    // A closed stream refuses writes as a broken socket does; failWrites gives the same error
    // while the stream is still open.
    if (failWrites || closedCtx_.Done()) return platform::Fail("write: broken pipe");
    Frame f;
    // Each Write is taken as one whole frame: 4 header bytes, then the sealed part up to the end.
    // A frame split over two writes would fail to open.
    std::copy_n(data.begin(), 4, f.Header.begin());
    f.Sealed.assign(data.begin() + 4, data.end());
    // The counter is part of opening a frame and goes up by one per write from 0, so a frame that
    // is lost, repeated or out of order fails here.
    auto p = f.open(key_, counter_++);
    EXPECT_TRUE(p);
    auto m = decode(*p);
    EXPECT_TRUE(m) << m.error().Text();
    Sent.Push(std::move(*m));
    return data.size();
  }
  platform::Result<void> Close() override {
    close_();
    return {};
  }

  testing::Queue<Message> Sent;
  // Atomic because the test sets it while the code's tasks may be writing.
  std::atomic<bool> failWrites{false};

 private:
  Key key_;
  std::uint64_t counter_ = 0;  // the accessory's writes are serialised
  // Must stay declared before the two references below, which bind to its halves; members are
  // initialised in declaration order.
  std::pair<platform::Context, platform::CancelFunc> closed_ = platform::WithCancel(platform::Context::Background());
  platform::Context& closedCtx_ = closed_.first;
  platform::CancelFunc& close_ = closed_.second;
};

Message Open(std::int64_t id, const char* type = "ipcamera.recording", const char* target = "controller") {
  Message m;
  m.Protocol = "dataSend";
  m.Type = kRequest;
  m.Topic = "open";
  // The request ID differs from the stream id, 41 for stream 1, so a response that echoes the
  // wrong one of the two is caught in Answer.
  m.ID = 40 + id;
  m.Body = {{"streamId", id}, {"target", target}, {"type", type}};
  return m;
}

Message Hub(const char* topic, std::int64_t id, std::int64_t reason = 0) {
  Message m;
  m.Protocol = "dataSend";
  m.Type = kEvent;
  m.Topic = topic;
  m.Body = {{"streamId", id}, {"reason", reason}};
  return m;
}

std::int64_t IntIn(const Dict& d, const char* key) {
  auto it = d.find(key);
  // Two different markers: -999 says the key is missing, -998 that it holds another type.
  // LargeFragmentGoesOutInChunks counts on -999 for an absent size.
  if (it == d.end()) return -999;
  const auto* i = it->second.If<std::int64_t>();
  return i ? *i : -998;
}

// What a recording function is told to do, step by step, by the test.
struct Script {
  std::vector<Fragment> pieces;
  // How the function ends once the pieces are sent. kWaitForEnd keeps the recording open until its
  // context ends, which a test must bring about itself if it wants to see the end.
  enum { kReturn, kFail, kWaitForEnd } then = kReturn;
};

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Key k{};
    k[0] = 3;
    // The hub end opens frames with the key the connection seals with, so both get the same one.
    hub = std::make_shared<HubEnd>(k);
    conn = std::make_shared<Conn>("ctrl", hub, k, Key{});
    rec.Clock = &clock;
    rec.Logf = log.Func();
    rec.Record = [this](const platform::Context& ctx, const SendFunc& send) -> platform::Result<void> {
      // Waits for a script, so a test may push it before or after the open. With none inside the
      // queue's time limit the recording fails instead of hanging.
      auto s = scripts.Pop();
      if (!s) return platform::Fail("test: no script");
      // Every result is queued, refused ones too. A test that looks at a later result must pop the
      // earlier ones first.
      for (const Fragment& f : s->pieces) sends.Push(send(f));
      if (s->then == Script::kWaitForEnd) {
        ctx.Wait();
        // Queued before ended, so once a test has popped ended, the refusal is already in sends.
        sends.Push(send({}));  // after the end: refused
        ended.Push(true);
      }
      if (s->then == Script::kFail) return platform::Fail("camera went away");
      return {};
    };
  }

  // The open response to request id: its header status and body status.
  std::pair<std::int64_t, std::int64_t> Answer(const Message& req) { return Answer(conn, *hub, req); }
  // Takes the next message on h as the response, so earlier messages must have been popped. The
  // pair is header status, then body status: {0, 0} for an accepted open, {6, 2} for one refused
  // as busy, and {-1, -1} when nothing arrived.
  std::pair<std::int64_t, std::int64_t> Answer(const std::shared_ptr<Conn>& c, HubEnd& h, const Message& req) {
    EXPECT_TRUE(rec.Handle(c, req));
    auto m = h.Sent.Pop();
    if (!m) return {-1, -1};
    EXPECT_EQ(m->Type, kResponse);
    EXPECT_EQ(m->Topic, "open");
    EXPECT_EQ(m->Protocol, "dataSend");
    EXPECT_EQ(m->ID, req.ID);
    return {m->Status, IntIn(m->Body, "status")};
  }

  // A second connection of the hub.
  std::pair<std::shared_ptr<HubEnd>, std::shared_ptr<Conn>> OtherConn() {
    Key k{};
    // Not the fixture's key, so a frame sent to the wrong connection would fail to open there.
    k[0] = 4;
    auto h = std::make_shared<HubEnd>(k);
    return {h, std::make_shared<Conn>("ctrl", h, k, Key{})};
  }

  // The next data event: its body's chunk and metadata.
  struct Data {
    std::int64_t stream = 0;
    Bytes data;
    Dict meta;
    // Empty when the event has no such key, which is different from a false one: chunks before the
    // last of a piece leave it out.
    std::optional<bool> endOfStream;
  };
  // Expects the data event to be next in line and to carry exactly one packet.
  Data NextData() {
    auto m = hub->Sent.Pop();
    EXPECT_TRUE(m);
    Data d;
    if (!m) return d;
    EXPECT_EQ(m->Type, kEvent);
    EXPECT_EQ(m->Topic, "data");
    d.stream = IntIn(m->Body, "streamId");
    const auto& packets = *m->Body.at("packets").If<List>();
    EXPECT_EQ(packets.size(), 1U);
    const auto& p = *packets.at(0).If<Dict>();
    d.data = *p.at("data").If<Bytes>();
    d.meta = *p.at("metadata").If<Dict>();
    if (auto it = m->Body.find("endOfStream"); it != m->Body.end()) d.endOfStream = *it->second.If<bool>();
    return d;
  }

  // The next message must be a close of that stream; its reason.
  std::int64_t NextClose(std::int64_t id) {
    auto m = hub->Sent.Pop();
    EXPECT_TRUE(m);
    // -1 is no reason code, so the caller's comparison fails as well.
    if (!m) return -1;
    EXPECT_EQ(m->Type, kEvent);
    EXPECT_EQ(m->Topic, "close");
    EXPECT_EQ(IntIn(m->Body, "streamId"), id);
    return IntIn(m->Body, "reason");
  }

  platform::testing::FakeClock clock;
  platform::testing::LogLines log;
  std::shared_ptr<HubEnd> hub;
  std::shared_ptr<Conn> conn;
  testing::Queue<Script> scripts;
  testing::Queue<platform::Result<void>> sends;
  testing::Queue<bool> ended;
  Recording rec;  // last: its tasks use the members above
};

TEST_F(RecordingTest, OneRecordingFromOpenToTheCloseWait) {
  // The third piece is marked as the last one, so the fourth has to be refused.
  scripts.Push({{{Bytes{1, 2}}, {Bytes{3}}, {Bytes{4, 5, 6}, true}, {Bytes{7}}}});
  EXPECT_EQ(Answer(Open(1)), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  // Sequence numbers count pieces from 1, and the first piece alone is typed as initialization.
  // {4, 5, 6} is thus piece 3, one chunk of total size 3, with the end of the stream set.
  const struct {
    const char* type;
    std::int64_t seq;
    Bytes data;
    bool eos;
  } want[] = {{"mediaInitialization", 1, {1, 2}, false}, {"mediaFragment", 2, {3}, false}, {"mediaFragment", 3, {4, 5, 6}, true}};
  for (const auto& w : want) {
    Data d = NextData();
    EXPECT_EQ(d.stream, 1);
    EXPECT_EQ(d.data, w.data);
    EXPECT_EQ(d.meta, (Dict{{"dataType", w.type},
                            {"dataSequenceNumber", w.seq},
                            {"dataChunkSequenceNumber", std::int64_t{1}},
                            {"isLastDataChunk", true},
                            {"dataTotalSize", static_cast<std::int64_t>(w.data.size())}}));
    EXPECT_EQ(d.endOfStream, w.eos);
    // One result is popped per piece, which leaves the refused fourth as the next in the queue.
    EXPECT_TRUE(*sends.Pop());
  }
  // Nothing after the last fragment.
  auto after = sends.Pop();
  ASSERT_TRUE(after);
  ASSERT_FALSE(*after);
  EXPECT_TRUE(platform::Is(after->error(), ErrStreamEnded));
  // The hub never closes: after 12 s the accessory does.
  ASSERT_TRUE(clock.WaitForTimers(1));
  EXPECT_TRUE(clock.DueIn(12s));
  clock.Advance(12s);
  EXPECT_EQ(NextClose(1), kReasonCancelled);
  // Over: a new recording may open.
  scripts.Push({{}, Script::kWaitForEnd});
  // A stream left behind by the first recording would turn this into the busy answer {6, 2}.
  EXPECT_EQ(Answer(Open(2)), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  EXPECT_EQ(log.All(), "");
}

// A refusal has header status 6 and a reason code in the body. The expected pairs fix the order of
// the checks: target, then type, then whether there is a function and whether it is allowed.
TEST_F(RecordingTest, RefusedOpens) {
  rec.Allowed = [] { return false; };
  EXPECT_EQ(Answer(Open(1)), std::make_pair(std::int64_t{6}, std::int64_t{1}));
  // The target and type are checked first.
  EXPECT_EQ(Answer(Open(1, "ipcamera.recording", "accessory")), std::make_pair(std::int64_t{6}, std::int64_t{5}));
  EXPECT_EQ(Answer(Open(1, "ipcamera.snapshot", "accessory")), std::make_pair(std::int64_t{6}, std::int64_t{5}));
  rec.Allowed = [] { return true; };
  EXPECT_EQ(Answer(Open(1, "ipcamera.recording", "accessory")), std::make_pair(std::int64_t{6}, std::int64_t{5}));
  EXPECT_EQ(Answer(Open(1, "audio.siri")), std::make_pair(std::int64_t{6}, std::int64_t{5}));
  // The fixture sets no Snapshot function, so pictures are unsupported, reason 4. A missing Record
  // function below gives reason 1 instead.
  EXPECT_EQ(Answer(Open(1, "ipcamera.snapshot")), std::make_pair(std::int64_t{6}, std::int64_t{4}));
  rec.Record = nullptr;
  EXPECT_EQ(Answer(Open(1)), std::make_pair(std::int64_t{6}, std::int64_t{1}));
  // A refused open gets its response and nothing more: no close follows for a stream that never
  // was.
  EXPECT_EQ(hub->Sent.Size(), 0U);
}

TEST_F(RecordingTest, SecondOpenIsBusyAndTheFirstGoesOn) {
  scripts.Push({{{Bytes{1}}}, Script::kWaitForEnd});
  EXPECT_EQ(Answer(Open(1)), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  EXPECT_EQ(NextData().stream, 1);
  // Takes the piece's result out of the queue, so that the next one popped below is the refusal
  // after the end.
  EXPECT_TRUE(*sends.Pop());
  EXPECT_EQ(Answer(Open(2)), std::make_pair(std::int64_t{6}, std::int64_t{2}));
  // A close for a stream that is not open changes nothing and logs nothing.
  EXPECT_TRUE(rec.Handle(conn, Hub("close", 7, 0)));
  EXPECT_EQ(hub->Sent.Size(), 0U);
  EXPECT_EQ(ended.Size(), 0U);
  EXPECT_EQ(log.All(), "");
  // The hub's ack ends the first: no close goes back.
  EXPECT_TRUE(rec.Handle(conn, Hub("ack", 1, 7)));
  ASSERT_TRUE(ended.Pop());
  auto refused = sends.Pop();
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  EXPECT_EQ(log.All(), "hds: recording stream 1: the hub sent ack, reason 7 (bad data)\n");
  // Ending stream 1 must have freed the place, or this open would be busy.
  scripts.Push({{}, Script::kWaitForEnd});
  EXPECT_EQ(Answer(Open(3)), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  EXPECT_EQ(hub->Sent.Size(), 0U);
}

TEST_F(RecordingTest, OnlyItsOwnConnectionEndsAStream) {
  scripts.Push({{}, Script::kWaitForEnd});
  EXPECT_EQ(Answer(Open(1)), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  auto [otherHub, other] = OtherConn();
  // The id matches the open stream but the connection doesn't, so nothing may end. The busy answer
  // on the next line also shows that one recording at a time is allowed across all connections.
  EXPECT_TRUE(rec.Handle(other, Hub("close", 1)));
  EXPECT_EQ(Answer(other, *otherHub, Open(2)), std::make_pair(std::int64_t{6}, std::int64_t{2}));  // still open
  EXPECT_EQ(ended.Size(), 0U);
  EXPECT_EQ(log.All(), "");
  // Lets the waiting function return; -1 sends no close.
  rec.Stop(-1);
  ASSERT_TRUE(ended.Pop());
}

TEST_F(RecordingTest, UnansweredOpenLeavesNoStream) {
  hub->failWrites = true;
  EXPECT_TRUE(rec.Handle(conn, Open(1)));  // the response cannot be written
  EXPECT_TRUE(conn->Done().Done());
  auto [otherHub, other] = OtherConn();
  // Pushed after the open that failed. The accepted open below shows that no stream was kept for
  // the unanswered one.
  scripts.Push({{}, Script::kWaitForEnd});
  EXPECT_EQ(Answer(other, *otherHub, Open(2)), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  rec.Stop(-1);
  ASSERT_TRUE(ended.Pop());
}

TEST_F(RecordingTest, RecordingThatSaysTheStreamEndedIsNoFailure) {
  // Returns the ended error without having sent a last fragment. It counts as a normal end: the 12
  // s wait and a cancelled close, where another error gives reason 5 and a log line.
  rec.Record = [](const platform::Context&, const SendFunc&) -> platform::Result<void> {
    return platform::Fail(ErrStreamEnded);
  };
  EXPECT_EQ(Answer(Open(1)), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(12s);
  EXPECT_EQ(NextClose(1), kReasonCancelled);
  EXPECT_EQ(log.All(), "");
}

TEST_F(RecordingTest, FailureAfterTheEndIsNotLogged) {
  {
    // A Recording of its own, so that leaving the inner scope waits for its tasks. Only then do
    // the checks for no message and no log line mean something.
    Recording r;
    r.Clock = &clock;
    r.Logf = log.Func();
    r.Record = [this](const platform::Context& ctx, const SendFunc&) -> platform::Result<void> {
      ended.Push(false);  // started
      ctx.Wait();
      return platform::Fail("camera went away");
    };
    EXPECT_TRUE(r.Handle(conn, Open(1)));
    ASSERT_TRUE(hub->Sent.Pop());  // the open response
    // Stop must come after the function has started, or its late failure might not be reached at
    // all.
    ASSERT_TRUE(ended.Pop());
    r.Stop(-1);
  }  // waits for the stream's tasks
  EXPECT_EQ(hub->Sent.Size(), 0U);
  EXPECT_EQ(log.All(), "");
}

TEST_F(RecordingTest, LargeFragmentGoesOutInChunks) {
  // With 262144 bytes to a chunk this makes three: 262144, 262144 and 75712.
  Bytes big(600000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  // The empty first piece takes sequence number 1, so all chunks of the large one carry number 2.
  scripts.Push({{{Bytes{}}, {big, true}}, Script::kWaitForEnd});
  EXPECT_EQ(Answer(Open(1)), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  Data init = NextData();  // an empty piece is one empty chunk
  EXPECT_TRUE(init.data.empty());
  EXPECT_EQ(IntIn(init.meta, "dataTotalSize"), 0);
  Bytes joined;
  for (std::int64_t k = 1; k <= 3; ++k) {
    Data d = NextData();
    EXPECT_EQ(d.data.size(), k < 3 ? 262144U : 600000U - 2 * 262144U) << k;
    joined.insert(joined.end(), d.data.begin(), d.data.end());
    EXPECT_EQ(IntIn(d.meta, "dataChunkSequenceNumber"), k);
    EXPECT_EQ(IntIn(d.meta, "dataSequenceNumber"), 2);
    // The total size travels in the first chunk only; -999 means the key is absent from the
    // others.
    EXPECT_EQ(IntIn(d.meta, "dataTotalSize"), k == 1 ? 600000 : -999) << k;
    EXPECT_EQ(*d.meta.at("isLastDataChunk").If<bool>(), k == 3) << k;
    // Only the last chunk of a piece says whether the stream ends.
    EXPECT_EQ(d.endOfStream, k == 3 ? std::optional<bool>(true) : std::nullopt) << k;
  }
  EXPECT_EQ(joined, big);
  rec.Stop(-1);
  ASSERT_TRUE(ended.Pop());
}

TEST_F(RecordingTest, FailingRecordingClosesWithReasonFive) {
  scripts.Push({{{Bytes{1}}}, Script::kFail});
  EXPECT_EQ(Answer(Open(4)), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  // The piece was sent before the failure, so its data event comes ahead of the close.
  NextData();
  EXPECT_EQ(NextClose(4), kReasonUnexpectedFailure);
  EXPECT_EQ(log.All(), "hds: recording stream 4: camera went away\n");
}

// A stream whose task can't be started is closed as a failed one at once,
// and leaves no recording open to answer the next open busy.
TEST_F(RecordingTest, AStreamWithNoTaskClosesWithReasonFive) {
  rec.Snapshot = [](const platform::Context&) -> platform::Result<std::vector<std::uint8_t>> {
    return Bytes{0xFF, 0xD8, 0xFF};
  };
  // The stream type to open, the name of the task that is kept from starting, and the log line
  // expected for it. The names contain stream id 1, so the open must use that id.
  struct Case {
    const char* type;
    const char* task;
    const char* line;
  };
  const Case cases[] = {
      {"ipcamera.recording", "hds recording 1 watch", "hds: recording stream 1: no task could be started for it"},
      {"ipcamera.snapshot", "hds snapshot 1", "hds: snapshot stream 1: no task could be started for it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    platform::testing::FailTaskStarts(1, c.task);
    // The open is still answered as accepted; the failure shows only in the close that follows.
    EXPECT_EQ(Answer(Open(1, c.type)), std::make_pair(std::int64_t{0}, std::int64_t{0}));
    platform::testing::FailTaskStarts(0);
    EXPECT_EQ(NextClose(1), kReasonUnexpectedFailure);
    EXPECT_TRUE(log.Has(c.line)) << log.All();
  }
  // Run after both cases: neither may have left a stream that makes this open busy.
  scripts.Push({{}, Script::kWaitForEnd});
  EXPECT_EQ(Answer(Open(2)), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  rec.Stop(-1);
  ASSERT_TRUE(ended.Pop());
}

TEST_F(RecordingTest, StopTellsTheHubUnlessNoReason) {
  scripts.Push({{}, Script::kWaitForEnd});
  EXPECT_EQ(Answer(Open(1)), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  // A reason of 0 or more is told to the hub in a close, while -1 ends the stream without a word.
  // The last Stop finds nothing open and sends nothing.
  rec.Stop(kReasonNotAllowed);
  ASSERT_TRUE(ended.Pop());
  EXPECT_EQ(NextClose(1), kReasonNotAllowed);
  scripts.Push({{}, Script::kWaitForEnd});
  EXPECT_EQ(Answer(Open(2)), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  rec.Stop(-1);
  ASSERT_TRUE(ended.Pop());
  rec.Stop(0);  // nothing open any more
  EXPECT_EQ(hub->Sent.Size(), 0U);
}

TEST_F(RecordingTest, ClosedConnectionEndsTheStreamQuietly) {
  scripts.Push({{}, Script::kWaitForEnd});
  EXPECT_EQ(Answer(Open(1)), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  // The stream's context has to end with its connection. No close is tried, as there is nobody
  // left to read it.
  conn->Close();
  ASSERT_TRUE(ended.Pop());
  EXPECT_EQ(hub->Sent.Size(), 0U);
  EXPECT_EQ(log.All(), "");
}

TEST_F(RecordingTest, FailedWriteEndsTheStream) {
  scripts.Push({{}, Script::kWaitForEnd});
  EXPECT_EQ(Answer(Open(1)), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  // Set after the open was answered, so it is the close from Stop that fails, unlike in
  // UnansweredOpenLeavesNoStream.
  hub->failWrites = true;
  rec.Stop(0);  // the close cannot be written: the connection closes
  ASSERT_TRUE(ended.Pop());
  EXPECT_TRUE(conn->Done().Done());
}

TEST_F(RecordingTest, OtherProtocolsAreNotOurs) {
  Message m = Open(1);
  m.Protocol = "control";
  // False tells the caller that the message belongs to another protocol. An unknown topic within
  // dataSend is taken, with true, but gets no answer.
  EXPECT_FALSE(rec.Handle(conn, m));
  m = Open(1);
  m.Topic = "other";
  EXPECT_TRUE(rec.Handle(conn, m));
  EXPECT_EQ(hub->Sent.Size(), 0U);
}

TEST_F(RecordingTest, PictureStream) {
  // Keeps the context of each picture request, so the test can see later whether it has ended.
  testing::Queue<platform::Context> asked;
  rec.Snapshot = [&](const platform::Context& ctx) -> platform::Result<std::vector<std::uint8_t>> {
    asked.Push(ctx);
    return Bytes{0xFF, 0xD8, 0xFF};
  };
  rec.SnapshotAllowed = [] { return false; };
  EXPECT_EQ(Answer(Open(1, "ipcamera.snapshot")), std::make_pair(std::int64_t{6}, std::int64_t{1}));
  // With no SnapshotAllowed function set, pictures are allowed.
  rec.SnapshotAllowed = nullptr;
  EXPECT_EQ(Answer(Open(1, "ipcamera.snapshot")), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  Data d = NextData();
  EXPECT_EQ(d.data, (Bytes{0xFF, 0xD8, 0xFF}));
  EXPECT_EQ(*d.meta.at("dataType").If<std::string>(), "image");
  EXPECT_EQ(IntIn(d.meta, "dataSequenceNumber"), 1);
  EXPECT_EQ(d.endOfStream, true);
  // Still open after 25 s: closed with reason 6.
  EXPECT_TRUE(clock.DueIn(25s));
  clock.Advance(25s - 1ns);
  EXPECT_EQ(hub->Sent.Size(), 0U);
  clock.Advance(1ns);
  EXPECT_EQ(NextClose(1), kReasonTimeout);
  // The hub closing it in time: nothing goes back.
  EXPECT_EQ(Answer(Open(2, "ipcamera.snapshot")), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  NextData();
  // Stream 1's context comes out first and is dropped; the refused open never asked for a picture,
  // so the next one is stream 2's.
  ASSERT_TRUE(asked.Pop());
  auto second = asked.Pop();
  ASSERT_TRUE(second);
  EXPECT_TRUE(rec.Handle(conn, Hub("close", 2)));
  // Looked at without waiting, so Handle must end the context before it returns.
  EXPECT_TRUE(second->Done());  // ended at once
  // Passes the time at which stream 2 would have run out: a closed stream must not send its
  // timeout.
  clock.Advance(25s);
  EXPECT_EQ(hub->Sent.Size(), 0U);
  EXPECT_EQ(log.All(), "");
}

TEST_F(RecordingTest, FailedPictureClosesWithReasonFive) {
  bool empty = false;
  rec.Snapshot = [&](const platform::Context&) -> platform::Result<std::vector<std::uint8_t>> {
    if (empty) return Bytes{};
    return platform::Fail("camera: asleep");
  };
  EXPECT_EQ(Answer(Open(1, "ipcamera.snapshot")), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  EXPECT_EQ(NextClose(1), kReasonUnexpectedFailure);
  EXPECT_EQ(log.All(), "hds: snapshot stream 1: camera: asleep\n");
  // Changed only after the first close has arrived, when the first request is done reading it.
  empty = true;
  EXPECT_EQ(Answer(Open(2, "ipcamera.snapshot")), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  EXPECT_EQ(NextClose(2), kReasonUnexpectedFailure);
  // The line from stream 1 is still in the log, so this looks for one line and doesn't compare the
  // whole.
  EXPECT_TRUE(log.Has("hds: snapshot stream 2: the picture is empty"));
}

TEST_F(RecordingTest, PictureTakingPastTheLimitClosesWithReasonSix) {
  rec.Snapshot = [](const platform::Context& ctx) -> platform::Result<std::vector<std::uint8_t>> {
    ctx.Wait();
    return platform::Fail(*ctx.Err());
  };
  EXPECT_EQ(Answer(Open(1, "ipcamera.snapshot")), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  // Advances straight after the answer, so the test relies on the limit being set by the time
  // Handle returns.
  clock.Advance(25s);
  // The function fails because its time ran out, which has to give reason 6 and no log line, not
  // reason 5.
  EXPECT_EQ(NextClose(1), kReasonTimeout);
  EXPECT_EQ(log.All(), "");
}

TEST(ReasonText, Words) {
  const struct {
    std::int64_t code;
    const char* word;
  } cases[] = {{0, "normal"},        {1, "not allowed"}, {2, "busy"},         {3, "cancelled"},
               {4, "unsupported"},   {5, "unexpected failure"}, {6, "timeout"}, {7, "bad data"},
               {8, "protocol error"}, {9, "invalid configuration"}, {10, "unknown"}, {-1, "unknown"}};
  for (const auto& c : cases) EXPECT_STREQ(ReasonText(c.code), c.word) << c.code;
}

}  // namespace
}  // namespace pellow::hds
