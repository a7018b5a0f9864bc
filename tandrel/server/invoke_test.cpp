// Invokes alone and in batches, and group writes and invokes.
#include "tandrel/message/cipher.h"
#include "tandrel/message/keys.h"
#include "tandrel/server/fixture_test.h"

namespace tandrel::server {
namespace {


// Sends invokes to a live server and checks both the answers and what reached the fake cluster.
// Invoke returns either the entries of an invoke response or the status that refused the whole
// request, and One reduces a single-command answer to its status. The group tests build on the
// same fixture but seal their own datagrams. As no answer comes back to them, they wait for a log
// line or a changed attribute instead.
class InvokeTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // Commands 0 and 1 are plain, 2 must be timed, 3 is fabric-scoped and 4 needs Manage. The
    // status tests rely on these differences.
    c = Add(1, Describe(kOnOff, {RW(0)}, {dm::Cmd{0}, dm::Cmd{1}, dm::Cmd{2, dm::Privilege::kOperate, true},
                                          dm::Cmd{3, dm::Privilege::kOperate, false, true},
                                          dm::Cmd{4, dm::Privilege::kManage}}));
  }
  // The answer: an InvokeResponse's entries, or a StatusResponse's status.
  struct Answer {
    std::vector<im::InvokeResponse> entries;
    std::optional<im::Status> status;
  };
  Answer Invoke(const std::vector<testing::Command>& cmds) {
    Answer a;
    auto m = client->Request(im::Opcode::kInvokeRequest, testing::InvokeRequest(cmds));
    EXPECT_TRUE(m) << m.error().Text();
    if (!m) return a;
    // A status response means the request was refused as a whole, so entries stays empty.
    if (m->Opcode == 0x01) {
      auto st = testing::DecodeStatus(m->Payload);
      if (st) a.status = *st;
      return a;
    }
    EXPECT_EQ(m->Opcode, 0x09);
    auto r = testing::DecodeInvokeResponse(m->Payload);
    EXPECT_TRUE(r);
    if (r) a.entries = *r;
    return a;
  }
  im::Status One(testing::Command cmd) {
    auto a = Invoke({std::move(cmd)});
    EXPECT_EQ(a.entries.size(), 1u);
    // An entry carrying response data has no status and counts as success. An empty answer also
    // returns success, but the check above has already failed the test.
    if (a.entries.empty() || !a.entries.front().Status) return im::Status::kSuccess;
    return a.entries.front().Status->Status.Status;
  }

  std::shared_ptr<FakeCluster> c;
};

testing::Command Cmd(std::optional<std::uint16_t> ep, std::uint32_t cluster, std::uint32_t cmd,
                     std::optional<std::uint16_t> ref = std::nullopt) {
  return {{ep, cluster, cmd}, std::nullopt, ref};
}

TEST_F(InvokeTest, MalformedBatches) {
  Start();
  Connect();
  // In turn: a repeated reference, a repeated path, a missing reference, a missing endpoint and no
  // commands at all.
  EXPECT_EQ(Invoke({Cmd(1, kOnOff, 0, 1), Cmd(1, kOnOff, 1, 1)}).status, im::Status::kInvalidAction);
  EXPECT_EQ(Invoke({Cmd(1, kOnOff, 0, 1), Cmd(1, kOnOff, 0, 2)}).status, im::Status::kInvalidAction);
  EXPECT_EQ(Invoke({Cmd(1, kOnOff, 0, 1), Cmd(1, kOnOff, 1)}).status, im::Status::kInvalidAction);
  EXPECT_EQ(Invoke({Cmd(1, kOnOff, 0, 1), Cmd(std::nullopt, kOnOff, 1, 2)}).status, im::Status::kInvalidAction);
  EXPECT_EQ(Invoke({}).status, im::Status::kInvalidAction);
  // The nil text shows that the message decoded and only the batch rules refused it.
  EXPECT_TRUE(LoggedPart(": bad invoke request: <nil>"));
  // The first command of these batches is valid by itself, so zero calls proves that the check
  // comes before any command runs.
  EXPECT_EQ(c->invokeCalls.load(), 0);
  // One command needs no reference.
  EXPECT_EQ(One(Cmd(1, kOnOff, 0)), im::Status::kSuccess);
  // A batch answers each command, with its reference, in order.
  auto a = Invoke({Cmd(1, kOnOff, 1, 7), Cmd(1, kOnOff, 0x99, 8)});
  ASSERT_EQ(a.entries.size(), 2u);
  EXPECT_EQ(a.entries[0].Status->Ref, 7);
  EXPECT_EQ(a.entries[0].Status->Status.Status, im::Status::kSuccess);
  EXPECT_EQ(a.entries[1].Status->Ref, 8);
  EXPECT_EQ(a.entries[1].Status->Status.Status, im::Status::kUnsupportedCommand);
}

TEST_F(InvokeTest, StatusesOfOneCommand) {
  // Operate is enough for commands 0 to 3 but not for command 4.
  access.held = dm::Privilege::kOperate;
  access.perCluster[0x0008] = dm::Privilege::kNone;
  Add(2, Describe(0x0008, {}, {dm::Cmd{0}}));
  Start();
  Connect();
  struct Case {
    const char* name;
    testing::Command cmd;
    im::Status want;
  };
  // Command 0x99 is undescribed on both clusters, yet gives kUnsupportedCommand on one and
  // kUnsupportedAccess on the other: access is checked before existence.
  const Case cases[] = {
      {"no endpoint", Cmd(std::nullopt, kOnOff, 0), im::Status::kInvalidAction},
      {"missing endpoint", Cmd(9, kOnOff, 0), im::Status::kUnsupportedEndpoint},
      {"missing cluster", Cmd(1, 0x0300, 0), im::Status::kUnsupportedCluster},
      {"undescribed command", Cmd(1, kOnOff, 0x99), im::Status::kUnsupportedCommand},
      {"undescribed command without access", Cmd(2, 0x0008, 0x99), im::Status::kUnsupportedAccess},
      {"needs Manage", Cmd(1, kOnOff, 4), im::Status::kUnsupportedAccess},
      {"timed", Cmd(1, kOnOff, 2), im::Status::kNeedsTimedInteraction},
  };
  for (const auto& cs : cases) EXPECT_EQ(One(cs.cmd), cs.want) << cs.name;
  EXPECT_EQ(c->invokeCalls.load(), 0);
}

TEST_F(InvokeTest, FabricScopedCommandNeedsAFabric) {
  Start();
  // The subject of this session has no fabric. Access is still Administer as the fixture sets it,
  // so the refusal can only come from the missing fabric.
  ConnectPASE();
  EXPECT_EQ(One(Cmd(1, kOnOff, 3)), im::Status::kUnsupportedAccess);
  Connect();
  EXPECT_EQ(One(Cmd(1, kOnOff, 3)), im::Status::kSuccess);
}

TEST_F(InvokeTest, ResponsesAndErrors) {
  c->invoke = [](const dm::Ctx& ctx, std::uint32_t cmd, const tlv::Node& f) -> platform::Result<dm::Response> {
    EXPECT_EQ(ctx.Endpoint, 1);
    EXPECT_EQ(f.Type, tlv::TypeStruct);
    if (cmd == 1) return platform::Fail(im::Err(im::Status::kInvalidCommand));
    // A failure with cluster status 3, which must reach the client next to the general status.
    if (cmd == 4) return platform::Fail(dm::Failure(3));
    return dm::Response{0x10, [](tlv::Writer& w, tlv::Tag tag) {
                          w.StartStruct(tag);
                          w.String(tlv::Context(0), "hello");
                          w.End();
                        }};
  };
  Start();
  Connect();
  testing::Command withFields = Cmd(1, kOnOff, 1, 2);
  // A structure holding the three-byte string abc under context tag 0, which the log below reduces
  // to 0:string[3].
  withFields.fields = testing::Bytes{0x15, 0x2C, 0x00, 0x03, 'a', 'b', 'c', 0x18};
  auto a = Invoke({Cmd(1, kOnOff, 0, 1), withFields});
  ASSERT_EQ(a.entries.size(), 2u);
  ASSERT_TRUE(a.entries[0].Command);
  // Command 0 was invoked, but the answer's path names the response command 0x10.
  EXPECT_EQ(a.entries[0].Command->Path.Command, 0x10u);
  EXPECT_EQ(a.entries[0].Command->Path.Endpoint, 1);
  EXPECT_EQ(a.entries[0].Command->Ref, 1);
  EXPECT_EQ(a.entries[0].Command->Fields, (testing::Bytes{0x15, 0x2C, 0x00, 0x05, 'h', 'e', 'l', 'l', 'o', 0x18}));
  ASSERT_TRUE(a.entries[1].Status);
  EXPECT_EQ(a.entries[1].Status->Status.Status, im::Status::kInvalidCommand);
  // The fields' shape, never their text.
  EXPECT_TRUE(Logged("server: invoke 1/0x6/0x1: im: INVALID_COMMAND; fields {0:string[3]}"));
  a = Invoke({Cmd(1, kOnOff, 4)});
  ASSERT_TRUE(a.entries.front().Status);
  EXPECT_EQ(a.entries.front().Status->Status.Status, im::Status::kFailure);
  EXPECT_EQ(a.entries.front().Status->Status.ClusterStatus, 3);
  EXPECT_TRUE(Logged("server: invoke 1/0x6/0x4: dm: FAILURE (cluster status 0x3)"));
}

TEST_F(InvokeTest, SuppressedResponseStillRunsTheCommandAndItsDeferredActions) {
  std::atomic<int> ran{0};
  c->invoke = [&](const dm::Ctx& ctx, std::uint32_t, const tlv::Node&) -> platform::Result<dm::Response> {
    ctx.Defer([&] { ++ran; });
    return dm::Response{};
  };
  Start();
  Connect();
  // The last argument suppresses the response. Start is used because Request would wait for an
  // answer.
  auto ex = client->Start(im::Opcode::kInvokeRequest, testing::InvokeRequest({Cmd(1, kOnOff, 0)}, false, true));
  ASSERT_TRUE(ex);
  // The deferred action runs after the command, so this wait covers both.
  ASSERT_TRUE(WaitFor([&] { return ran.load() == 1; }));
  EXPECT_EQ(c->invokeCalls.load(), 1);
  // Handled in order: once a later request is answered, nothing came back
  // for the suppressed one.
  EXPECT_EQ(One(Cmd(1, kOnOff, 1)), im::Status::kSuccess);
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), std::chrono::milliseconds(50));
  EXPECT_FALSE(ex->Receive(ctx));
  cancel();
  ex->Close();
}

// Group messages, sent as a controller would, sealed with the group key.
class GroupInvokeTest : public InvokeTest {
 protected:
  void SetUp() override {
    InvokeTest::SetUp();
    // Endpoint 3 describes command 2 as timed and endpoint 5 does not describe it, so one group
    // invoke fails differently on each. Endpoint 1 stays outside the group.
    c3 = Add(3, Describe(kOnOff, {RW(0)}, {dm::Cmd{1}, dm::Cmd{2, dm::Privilege::kOperate, true}}));
    c5 = Add(5, Describe(kOnOff, {RW(0)}, {dm::Cmd{1}}));
    // Gives the device the key for group 0x0101 on fabric 1, the same key that Send seals with.
    ASSERT_TRUE(dev->node->SetGroupKeys({{1, key, {0x0101}}}));
    auto raw = platform::net::UDPConn::Listen({platform::net::IP::V4(127, 0, 0, 1), 0});
    ASSERT_TRUE(raw);
    raw_ = std::move(*raw);
  }
  void StartGroups() {
    Start({.GroupEndpoints = [](std::uint8_t fabric, std::uint16_t group) {
      EXPECT_EQ(fabric, 1);
      return group == 0x0101 ? std::vector<std::uint16_t>{3, 5} : std::vector<std::uint16_t>{};
    }});
  }
  // A failed ASSERT in here leaves only this helper, and the calling test goes on.
  void Send(std::uint8_t opcode, const testing::Bytes& payload) {
    auto sid = message::GroupSessionID(key);
    auto cipher = message::NewCipher(key);
    ASSERT_TRUE(sid && cipher);
    message::Header hd;
    hd.SessionID = *sid;
    hd.SessionType = message::SessionType::kGroup;
    // Each datagram takes a new counter, from 100 up, so two sends are not mistaken for one
    // message.
    hd.MessageCounter = counter_++;
    hd.HasSource = true;
    hd.Source = 0xAA;
    hd.HasDestGroup = true;
    hd.DestGroup = 0x0101;
    message::ProtocolHeader ph;
    ph.Initiator = true;
    ph.Opcode = opcode;
    ph.ExchangeID = 77;
    ph.ProtocolID = 0x0001;
    std::vector<std::uint8_t> dg;
    ASSERT_TRUE(cipher->Seal(dg, hd, 0xAA, ph, payload));
    // Read before sending, so that the wait below sees this datagram counted. Received does not
    // mean handled, which is why callers wait for an effect of their own.
    const auto before = dev->node->Stats().Received;
    ASSERT_TRUE(raw_->WriteTo(platform::Context::Background(), dg, dev->node->LocalAddr()));
    ASSERT_TRUE(WaitFor([&] { return dev->node->Stats().Received > before; }));
  }

  const std::vector<std::uint8_t> key = std::vector<std::uint8_t>(16, 0x42);
  std::shared_ptr<FakeCluster> c3, c5;
  std::unique_ptr<platform::net::UDPConn> raw_;
  std::uint32_t counter_ = 100;
};

TEST_F(GroupInvokeTest, InvokeReachesEveryEndpointOfTheGroupInOrder) {
  std::mutex mu;
  std::vector<std::uint16_t> order;
  std::vector<dm::Subject> subjects;
  // Runs on the server's side while the test waits, hence the lock around both lists.
  auto record = [&](const dm::Ctx& ctx, std::uint32_t, const tlv::Node&) -> platform::Result<dm::Response> {
    std::lock_guard lk(mu);
    order.push_back(ctx.Endpoint);
    subjects.push_back(ctx.Subject);
    return dm::Response{};
  };
  c3->invoke = record;
  c5->invoke = record;
  StartGroups();
  // The path's own endpoint is ignored.
  Send(0x08, testing::InvokeRequest({Cmd(9, kOnOff, 1), Cmd(9, kOnOff, 2)}));
  // Command 2 on endpoint 5 is the last step of the message, so once its refusal is logged the
  // other three have finished.
  ASSERT_TRUE(WaitFor([&] { return LoggedPart("group invoke on endpoint 5: 0x81"); }));
  // Taken only after the wait; held earlier, it would block record.
  std::lock_guard lk(mu);
  // Only command 1 gets through to the clusters, once on each endpoint.
  EXPECT_EQ(order, (std::vector<std::uint16_t>{3, 5}));
  EXPECT_EQ(subjects.front().AuthMode, dm::AuthMode::kGroup);
  EXPECT_EQ(subjects.front().FabricIndex, 1);
  // The subject's node is the group ID, not the sender 0xAA from the header.
  EXPECT_EQ(subjects.front().NodeID, 0x0101u);
  // Command 2 is timed on endpoint 3 and unknown on endpoint 5.
  EXPECT_TRUE(LoggedPart("group invoke on endpoint 3: 0xc6"));
  EXPECT_TRUE(LoggedPart("group invoke on endpoint 5: 0x81"));
}

TEST_F(GroupInvokeTest, WritesAndRefusals) {
  StartGroups();
  Send(0x06, testing::WriteRequest({im::AttributeData{std::nullopt, Attr(std::nullopt, kOnOff, 0), testing::UintValue(4)}}));
  // Endpoint 5 is written after endpoint 3, so its new value means that both writes are done.
  ASSERT_TRUE(WaitFor([&] { return c5->Uint(0) == 4; }));
  EXPECT_EQ(c3->Uint(0), 4u);
  EXPECT_EQ(c->Uint(0), 0u);
  // The same write marked as timed is refused before any endpoint is touched, so endpoint 3 keeps
  // 4.
  Send(0x06, testing::WriteRequest({im::AttributeData{std::nullopt, Attr(std::nullopt, kOnOff, 0), testing::UintValue(5)}},
                                   true));
  ASSERT_TRUE(WaitFor([&] { return LoggedPart(": bad group write (timed true): <nil>"); }));
  EXPECT_EQ(c3->Uint(0), 4u);
  // A read needs an answer, which a group message does not get, so the opcode itself is refused.
  Send(0x02, testing::ReadRequest({.attrs = {Attr(3, kOnOff, 0)}}));
  ASSERT_TRUE(WaitFor([&] { return LoggedPart(": IM opcode 0x2 can't be sent to a group"); }));
}

}  // namespace
}  // namespace tandrel::server
