// The server's frame (dispatch, access, Close) and reads, over the transport.
#include "tandrel/server/fixture_test.h"

namespace tandrel::server {
namespace {

using Triple = std::tuple<int, std::uint32_t, std::uint32_t>;


class ReadTest : public ServerTest {
 protected:
  // Endpoint 1: cluster 6 with attributes 0 and 0x4000, cluster 8 with 0.
  void Basic() {
    onoff = Add(1, Describe(kOnOff, {RW(0x0000), RO(0x4000)}));
    level = Add(1, Describe(0x0008, {RW(0x0000)}));
    onoff->SetUint(0, 1);
  }
  // Sends one request of opcode op and gives the status of the answer.
  im::Status StatusOf(im::Opcode op, const testing::Bytes& payload) {
    auto m = client->Request(op, payload);
    EXPECT_TRUE(m) << m.error().Text();
    if (!m) return im::Status::kSuccess;
    EXPECT_EQ(m->Opcode, 0x01);
    auto st = testing::DecodeStatus(m->Payload);
    EXPECT_TRUE(st);
    return st ? *st : im::Status::kSuccess;
  }

  std::shared_ptr<FakeCluster> onoff, level;
};

TEST_F(ReadTest, WildcardReadGivesDescriptionOrderThenGlobals) {
  Basic();
  Start();
  Connect();
  auto r = client->Read({.attrs = {Attr(1, kOnOff, std::nullopt)}});
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_TRUE(r->front().Suppress);
  EXPECT_FALSE(r->front().More);
  EXPECT_FALSE(r->front().SubscriptionID);
  const std::vector<Triple> want = {{1, 6, 0},      {1, 6, 0x4000}, {1, 6, 0xFFF8}, {1, 6, 0xFFF9},
                                    {1, 6, 0xFFFB}, {1, 6, 0xFFFC}, {1, 6, 0xFFFD}};
  EXPECT_EQ(PathsOf(*r), want);
  const auto& first = *r->front().Attrs.front().Data;
  EXPECT_EQ(first.DataVersion, node.Version(1, kOnOff));
  EXPECT_EQ(first.Data, testing::UintValue(1));
  // The reported path names endpoint, cluster and attribute only.
  EXPECT_FALSE(first.Path.Node);
  EXPECT_FALSE(first.Path.ListIndex);
}

TEST_F(ReadTest, AttributeCoveredTwiceIsReportedOnce) {
  Basic();
  Start();
  Connect();
  auto r = client->Read({.attrs = {Attr(1, kOnOff, 0), Attr(std::nullopt, std::nullopt, 0)}});
  ASSERT_TRUE(r) << r.error().Text();
  // Endpoint 1 cluster 6 at the first path; the wildcard adds cluster 8 and
  // the Descriptor has no attribute 0 of its own... it does (DeviceTypeList).
  const auto paths = PathsOf(*r);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), Triple{1, 6, 0}), 1);
  EXPECT_EQ(paths.front(), (Triple{1, 6, 0}));
  EXPECT_NE(std::find(paths.begin(), paths.end(), Triple{1, 8, 0}), paths.end());
}

TEST_F(ReadTest, ConcretePathStatuses) {
  Basic();
  Add(2, Describe(0x0300, {dm::Attr{0x0001, dm::Privilege::kNone, dm::Privilege::kOperate}}));
  Add(3, Describe(0x0101, {RO(0x0000)}));
  access.perCluster[0x0101] = dm::Privilege::kNone;
  node.SetHidden([](const dm::Subject&, const dm::Endpoint& ep) { return ep.ID == 4; });
  Add(4, Describe(kOnOff, {RO(0)}));
  Start();
  Connect();
  struct Case {
    const char* name;
    im::AttributePath path;
    im::Status want;
  };
  const Case cases[] = {
      {"missing endpoint", Attr(9, kOnOff, 0), im::Status::kUnsupportedEndpoint},
      {"hidden endpoint", Attr(4, kOnOff, 0), im::Status::kUnsupportedEndpoint},
      {"missing cluster", Attr(1, 0x0300, 0), im::Status::kUnsupportedCluster},
      {"missing attribute", Attr(1, kOnOff, 0x1234), im::Status::kUnsupportedAttribute},
      // Access is checked before existence.
      {"unknown attribute without access", Attr(3, 0x0101, 0x1234), im::Status::kUnsupportedAccess},
      {"no access", Attr(3, 0x0101, 0), im::Status::kUnsupportedAccess},
      {"write-only", Attr(2, 0x0300, 1), im::Status::kUnsupportedRead},
  };
  for (const auto& c : cases) {
    auto path = c.path;
    path.ListIndex = 3;
    auto r = client->Read({.attrs = {path}});
    ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
    ASSERT_EQ(r->size(), 1u) << c.name;
    ASSERT_EQ(r->front().Attrs.size(), 1u) << c.name;
    const auto& st = r->front().Attrs.front().Status;
    ASSERT_TRUE(st) << c.name;
    EXPECT_EQ(st->Status.Status, c.want) << c.name;
    EXPECT_EQ(st->Path.Endpoint, c.path.Endpoint) << c.name;
    EXPECT_FALSE(st->Path.ListIndex) << c.name;
  }
  // The same missing endpoint inside a wildcard yields nothing.
  auto r = client->Read({.attrs = {Attr(9, kOnOff, std::nullopt)}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_TRUE(r->front().Attrs.empty());
  EXPECT_TRUE(r->front().Suppress);
  // A wildcard leaves out what the subject may not read.
  r = client->Read({.attrs = {Attr(3, std::nullopt, std::nullopt)}});
  ASSERT_TRUE(r);
  for (const auto& [ep, cl, at] : PathsOf(*r)) EXPECT_NE(cl, 0x0101u);
}

TEST_F(ReadTest, DataVersionFilterSuppressesTheCluster) {
  Basic();
  Start();
  Connect();
  im::DataVersionFilter f;
  f.Path.Endpoint = 1;
  f.Path.Cluster = kOnOff;
  f.DataVersion = node.Version(1, kOnOff);
  im::DataVersionFilter noCluster;
  noCluster.Path.Endpoint = 1;
  noCluster.DataVersion = node.Version(1, 0x0008);
  auto r = client->Read({.attrs = {Attr(1, std::nullopt, std::nullopt)}, .versions = {f, noCluster}});
  ASSERT_TRUE(r);
  for (const auto& [ep, cl, at] : PathsOf(*r)) EXPECT_NE(cl, kOnOff);
  const auto paths = PathsOf(*r);
  EXPECT_EQ(std::count_if(paths.begin(), paths.end(), [](auto t) { return std::get<1>(t) == 8; }), 6);
  // An older version does not filter.
  f.DataVersion -= 1;
  r = client->Read({.attrs = {Attr(1, kOnOff, 0)}, .versions = {f}});
  ASSERT_TRUE(r);
  EXPECT_EQ(PathsOf(*r).size(), 1u);
}

TEST_F(ReadTest, LongListIsSplitOverChunks) {
  auto c = Add(1, Describe(0x0050, {RO(0x0000), dm::Attr{0x0001, dm::Privilege::kView, dm::Privilege::kNone,
                                                         false, false, true}}));
  std::vector<std::uint64_t> list;
  for (std::uint64_t i = 0; i < 40; ++i) list.push_back(0x1000000 + i);  // 5 bytes each
  c->SetList(1, list);
  // Attribute 0 fills most of the first chunk, so the list does not fit.
  c->reads[0] = [](const dm::Ctx&, tlv::Writer& w, tlv::Tag tag) -> platform::Result<void> {
    w.OctetString(tag, std::vector<std::uint8_t>(700, 0xAB));
    return {};
  };
  // The list (about 230 bytes) would fit an empty chunk but not what is left.
  Start({.MaxPayload = 21 + 800});
  Connect();
  auto r = client->Read({.attrs = {Attr(1, 0x0050, 0), Attr(1, 0x0050, 1)}});
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_GE(r->size(), 2u);
  std::vector<std::uint64_t> got;
  int empties = 0;
  for (std::size_t i = 0; i < r->size(); ++i) {
    const bool last = i + 1 == r->size();
    EXPECT_EQ((*r)[i].More, !last) << i;
    EXPECT_EQ((*r)[i].Suppress, last) << i;
    for (const auto& a : (*r)[i].Attrs) {
      if (!a.Data || a.Data->Path.Attribute != 1u) continue;
      EXPECT_EQ(a.Data->DataVersion, node.Version(1, 0x0050));
      if (!a.Data->Path.ListAppend) {
        EXPECT_EQ(a.Data->Data, (testing::Bytes{0x16, 0x18}));
        ++empties;
        continue;
      }
      auto n = tlv::Decode(a.Data->Data);
      ASSERT_TRUE(n);
      got.push_back(n->Element::Uint);
    }
  }
  EXPECT_EQ(empties, 1);
  EXPECT_EQ(got, list);
}

// The attributes the paths cover, in the order a report gives them: each
// path over the endpoints, their clusters by ID, and each cluster's
// described attributes then the global ones; an attribute once, at the
// first path that covers it.
std::vector<Triple> Covered(const dm::Node& node, const std::vector<im::AttributePath>& paths) {
  std::vector<Triple> out;
  std::set<Triple> seen;
  for (const auto& p : paths) {
    for (const auto& ep : *node.Endpoints()) {
      if (p.Endpoint && *p.Endpoint != ep->ID) continue;
      for (const auto& c : ep->Clusters()) {
        const dm::Info& info = c->Info();
        if (p.Cluster && *p.Cluster != info.ID) continue;
        std::vector<std::uint32_t> ids;
        for (const auto& a : info.Attributes) ids.push_back(a.ID);
        ids.insert(ids.end(), dm::kGlobalAttributes.begin(), dm::kGlobalAttributes.end());
        for (std::uint32_t id : ids) {
          const Triple t{ep->ID, info.ID, id};
          if ((!p.Attribute || *p.Attribute == id) && seen.insert(t).second) out.push_back(t);
        }
      }
    }
  }
  return out;
}

// The size of a report entry encoded alone, as a chunk's room counts it.
std::int64_t EncodedSize(const im::AttributeReport& r) {
  tlv::Writer w;
  EXPECT_TRUE(r.Encode(w, tlv::Tag{}));
  auto b = std::move(w).Finish();
  EXPECT_TRUE(b);
  return b ? static_cast<std::int64_t>(b->size()) : 0;
}

// A large report's chunks, whatever the paths and the room: every covered
// attribute once and in order (a list split over chunks counts once and
// comes back whole), each chunk within its room, and each chunk but the
// last full: the entry that opens the next one would not have fitted.
TEST_F(ReadTest, LargeReportChunksAreFullOrderedAndComplete) {
  constexpr std::uint32_t kBig = 0x0050;
  std::map<std::uint16_t, std::vector<std::uint64_t>> lists;
  for (std::uint16_t ep = 1; ep <= 8; ++ep) {
    auto onoff = Add(ep, Describe(kOnOff, {RW(0x0000), RO(0x4000), RO(0x4001)}));
    onoff->SetUint(0, ep);
    auto big = Add(ep, Describe(kBig, {RO(0x0000), dm::Attr{0x0001, dm::Privilege::kView, dm::Privilege::kNone,
                                                           false, false, true}}));
    // Lists from a few elements to more than one chunk holds.
    std::vector<std::uint64_t> list;
    for (std::uint64_t i = 0; i < 16u * ep; ++i) list.push_back(0x1000000 + 100u * ep + i);
    big->SetList(1, list);
    lists[ep] = list;
    big->reads[0] = [ep](const dm::Ctx&, tlv::Writer& w, tlv::Tag tag) -> platform::Result<void> {
      w.OctetString(tag, std::vector<std::uint8_t>(50u * ep, 0xAB));
      return {};
    };
  }
  const auto all = Attr(std::nullopt, std::nullopt, std::nullopt);
  struct Case {
    const char* name;
    int maxPayload;
    std::vector<im::AttributePath> paths;
  };
  const std::vector<Case> cases = {
      {"one wildcard, small chunks", 21 + 300, {all}},
      {"one wildcard, default chunks", 0, {all}},
      {"overlapping paths", 21 + 500,
       {Attr(std::nullopt, kBig, 1), Attr(3, std::nullopt, std::nullopt), all, Attr(5, kOnOff, 0)}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    client.reset();
    if (srv) srv->Close();
    Start({.MaxPayload = tc.maxPayload});
    Connect();
    auto r = client->Read({.attrs = tc.paths});
    ASSERT_TRUE(r) << r.error().Text();
    ASSERT_GT(r->size(), 3u);
    const std::int64_t room = (tc.maxPayload == 0 ? 1024 : tc.maxPayload) - 21;
    std::vector<Triple> got;
    std::map<std::uint16_t, std::vector<std::uint64_t>> gotLists;
    for (std::size_t i = 0; i < r->size(); ++i) {
      const Report& chunk = (*r)[i];
      const bool last = i + 1 == r->size();
      EXPECT_EQ(chunk.More, !last) << i;
      EXPECT_EQ(chunk.Suppress, last) << i;
      ASSERT_FALSE(chunk.Attrs.empty()) << i;
      std::int64_t used = 0;
      for (const auto& a : chunk.Attrs) {
        used += EncodedSize(a);
        ASSERT_TRUE(a.Data || a.Status) << i;
        if (a.Status) {
          // A value larger than any chunk is refused in its place.
          EXPECT_EQ(a.Status->Status.Status, im::Status::kResourceExhausted) << i;
          const im::AttributePath& p = a.Status->Path;
          got.emplace_back(*p.Endpoint, *p.Cluster, *p.Attribute);
          continue;
        }
        const im::AttributePath& p = a.Data->Path;
        const Triple t{*p.Endpoint, *p.Cluster, *p.Attribute};
        const bool ours = *p.Cluster == kBig && *p.Attribute == 1u;
        auto n = tlv::Decode(a.Data->Data);
        ASSERT_TRUE(n);
        if (p.ListAppend) {
          // An element of a list split over chunks (ours, or a global list).
          ASSERT_FALSE(got.empty());
          EXPECT_EQ(got.back(), t) << "an element apart from its list";
          if (ours) gotLists[*p.Endpoint].push_back(n->Element::Uint);
          continue;
        }
        if (ours) {
          for (const auto& kid : n->Kids) gotLists[*p.Endpoint].push_back(kid.Element::Uint);
        }
        got.push_back(t);
      }
      EXPECT_LE(used, room) << i;
      // What opens the next chunk did not fit; a refused value, of course,
      // did not either.
      const auto* next = last ? nullptr : &(*r)[i + 1].Attrs.front();
      if (next != nullptr && next->Data) {
        EXPECT_GT(used + EncodedSize(*next), room) << i;
      }
    }
    EXPECT_EQ(got, Covered(node, tc.paths));
    EXPECT_EQ(gotLists, lists);
  }
}

TEST_F(ReadTest, ChunkedReadsWaitOnTimersAndAreBoundedPerSession) {
  auto c = Add(1, Describe(0x0050, {dm::Attr{0x0001, dm::Privilege::kView, dm::Privilege::kNone, false, false, true}}));
  std::vector<std::uint64_t> list;
  for (std::uint64_t i = 0; i < 40; ++i) list.push_back(0x1000000 + i);
  c->SetList(1, list);
  // Outlives the test: the last read's actions run when the server closes.
  auto deferred = std::make_shared<std::atomic<int>>(0);
  c->reads[1] = [list, deferred](const dm::Ctx& ctx, tlv::Writer& w, tlv::Tag tag) -> platform::Result<void> {
    ctx.Defer([deferred] { ++*deferred; });
    w.StartArray(tag);
    for (auto v : list) w.Uint(tlv::Tag{}, v);
    w.End();
    return {};
  };
  Start({.MaxPayload = 21 + 100});
  Connect();
  const auto request = testing::ReadRequest({.attrs = {Attr(1, 0x0050, 1)}});
  // A read's first answer: a chunk with more to come, or a status.
  auto start = [&]() -> std::pair<transport::Exchange, std::string> {
    auto ex = client->Start(im::Opcode::kReadRequest, request);
    if (!ex) return {{}, ex.error().Text()};
    auto m = testing::Client::Next(*ex);
    if (!m) return {*ex, m.error().Text()};
    if (m->Opcode == 0x01) return {*ex, im::String(testing::DecodeStatus(m->Payload).value())};
    auto r = testing::DecodeReport(m->Payload);
    return {*ex, r && r->More ? "chunk" : "other"};
  };

  // Four reads left waiting for the status after their first chunk hold one
  // timer each; a fifth on the same session is refused.
  std::vector<transport::Exchange> reads;
  for (int i = 0; i < 4; ++i) {
    auto [ex, first] = start();
    EXPECT_EQ(first, "chunk");
    reads.push_back(ex);
  }
  // A read arms its wait just after its chunk goes out, so the last one may
  // not have armed it yet when its chunk is here.
  EXPECT_TRUE(WaitFor([&] { return clock->Pending() == 4u; }));
  auto [refused, status] = start();
  EXPECT_EQ(status, "BUSY");
  refused.Close();

  // A status brings the next chunk and re-arms the wait.
  ASSERT_TRUE(reads[0].Send(1, 0x01, testing::StatusResponse(im::Status::kSuccess)));
  auto m = testing::Client::Next(reads[0]);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Opcode, 0x05);
  EXPECT_TRUE(WaitFor([&] { return clock->Pending() == 4u; }));

  // Unanswered, every read ends after the response time-out: the slots
  // are free again and the deferred actions ran (the refused read's at once,
  // just after its BUSY went out).
  EXPECT_TRUE(WaitFor([&] { return deferred->load() >= 1; }));
  EXPECT_EQ(deferred->load(), 1);
  clock->Advance(std::chrono::seconds(30));
  EXPECT_TRUE(WaitFor([&] { return deferred->load() == 5 && clock->Pending() == 0u; }));
  EXPECT_TRUE(LoggedPart(": chunked read: context deadline exceeded"));
  for (auto& ex : reads) ex.Close();
  auto [again, first] = start();
  EXPECT_EQ(first, "chunk");
  again.Close();
}

TEST_F(ReadTest, OversizedValues) {
  auto c = Add(1, Describe(0x0050, {RO(0x0000)}));
  c->reads[0] = [](const dm::Ctx&, tlv::Writer& w, tlv::Tag tag) -> platform::Result<void> {
    w.OctetString(tag, std::vector<std::uint8_t>(1100, 0xAB));
    return {};
  };
  Start();
  Connect();
  auto r = client->Read({.attrs = {Attr(1, 0x0050, 0)}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  ASSERT_EQ(r->front().Attrs.size(), 1u);
  ASSERT_TRUE(r->front().Attrs.front().Status);
  EXPECT_EQ(r->front().Attrs.front().Status->Status.Status, im::Status::kResourceExhausted);
}

TEST_F(ReadTest, PayloadTooSmallForAnything) {
  Basic();
  Start({.MaxPayload = 21});
  Connect();
  auto r = client->Read({.attrs = {Attr(1, kOnOff, 0), Attr(1, kOnOff, 0x4000)}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_TRUE(r->front().Attrs.empty());
  int dropped = 0;
  for (const auto& l : Logs()) dropped += l.starts_with("server: dropping a report IB of ");
  EXPECT_EQ(dropped, 2);
}

TEST_F(ReadTest, FailedClusterReadBecomesAStatus) {
  Basic();
  onoff->reads[0x4000] = [](const dm::Ctx&, tlv::Writer&, tlv::Tag) -> platform::Result<void> {
    return platform::Fail(dm::ClusterStatus{im::Status::kFailure, 7}.Err());
  };
  // A value left open is the writer's fault.
  level->reads[0] = [](const dm::Ctx&, tlv::Writer& w, tlv::Tag tag) -> platform::Result<void> {
    w.StartStruct(tag);
    return {};
  };
  Start();
  Connect();
  auto r = client->Read({.attrs = {Attr(1, kOnOff, 0x4000), Attr(1, 8, 0), Attr(1, kOnOff, 0)}});
  ASSERT_TRUE(r);
  const auto& a = r->front().Attrs;
  ASSERT_EQ(a.size(), 3u);
  ASSERT_TRUE(a[0].Status);
  EXPECT_EQ(a[0].Status->Status.Status, im::Status::kFailure);
  EXPECT_EQ(a[0].Status->Status.ClusterStatus, 7);
  ASSERT_TRUE(a[1].Status);
  EXPECT_EQ(a[1].Status->Status.Status, im::Status::kFailure);
  EXPECT_TRUE(a[2].Data);
  EXPECT_TRUE(Logged("server: read 1/0x6/0x4000: dm: FAILURE (cluster status 0x7)"));
  EXPECT_TRUE(Logged("server: read 1/0x8/0x0: tlv: unbalanced container"));
}

TEST_F(ReadTest, DeferredActionsRunAfterTheAnswer) {
  Basic();
  std::atomic<int> ran{0};
  std::atomic<int> readsWhenRun{-1};
  onoff->reads[0] = [&](const dm::Ctx& ctx, tlv::Writer& w, tlv::Tag tag) -> platform::Result<void> {
    ctx.Defer([&] {
      readsWhenRun = onoff->readCalls.load();
      ++ran;
    });
    w.Uint(tag, 1);
    return {};
  };
  Start();
  Connect();
  auto r = client->Read({.attrs = {Attr(1, kOnOff, std::nullopt)}});
  ASSERT_TRUE(r);
  ASSERT_TRUE(WaitFor([&] { return ran.load() == 1; }));
  // After every attribute of the read was taken, not during.
  EXPECT_EQ(readsWhenRun.load(), 2);
}

TEST_F(ReadTest, BadRequestsAndUnknownOpcodes) {
  Basic();
  Start();
  Connect();
  EXPECT_EQ(StatusOf(im::Opcode::kReadRequest, testing::ReadRequest({})), im::Status::kInvalidAction);
  EXPECT_EQ(StatusOf(im::Opcode::kReadRequest, {0x15, 0x18}), im::Status::kInvalidAction);
  EXPECT_TRUE(LoggedPart(": bad read request: <nil>"));
  EXPECT_EQ(StatusOf(static_cast<im::Opcode>(0x0B), {0x15, 0x18}), im::Status::kInvalidAction);
  EXPECT_TRUE(Logged(fmt::format("server: {}: unexpected IM opcode 0xb", ServerSession(1)->String())));
}

TEST_F(ReadTest, OtherVendorAndClosedServerGetNoAnswer) {
  Basic();
  Start();
  Connect();
  transport::Message m;
  m.Session = ServerSession(1);
  m.ProtocolID = 0x0001;
  m.VendorID = 0x1234;
  m.Opcode = 0x02;
  m.Payload = testing::ReadRequest({.attrs = {Attr(1, kOnOff, 0)}});
  // The message has no exchange: any answer would fail and be logged.
  srv->Handle(m);
  m.VendorID = 0;
  m.ProtocolID = 0x0002;
  srv->Handle(m);
  EXPECT_TRUE(Logs().empty());
  srv->Close();
  srv->Close();  // only waits
  m.ProtocolID = 0x0001;
  srv->Handle(m);
  EXPECT_TRUE(Logs().empty());
}

TEST_F(ReadTest, PASEIsGrantedEverythingAndCASENeedsAccess) {
  Basic();
  access.held = dm::Privilege::kNone;
  Start();
  ConnectPASE();
  auto r = client->Read({.attrs = {Attr(1, kOnOff, 0)}});
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->front().Attrs.front().Data);
  EXPECT_TRUE(access.subjects.empty());

  Connect();
  r = client->Read({.attrs = {Attr(1, kOnOff, 0)}});
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->front().Attrs.front().Status);
  EXPECT_EQ(r->front().Attrs.front().Status->Status.Status, im::Status::kUnsupportedAccess);
  ASSERT_FALSE(access.subjects.empty());
  const dm::Subject s = access.subjects.back();
  EXPECT_EQ(s.AuthMode, dm::AuthMode::kCASE);
  EXPECT_EQ(s.FabricIndex, 1);
  EXPECT_EQ(s.NodeID, 0xA0Au);
}

TEST_F(ReadTest, WithoutAccessEveryCASERequestIsRefused) {
  Basic();
  noAccess = true;
  Start();
  Connect();
  auto r = client->Read({.attrs = {Attr(1, kOnOff, 0)}});
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->front().Attrs.front().Status);
  EXPECT_EQ(r->front().Attrs.front().Status->Status.Status, im::Status::kUnsupportedAccess);
  r = client->Read({.attrs = {Attr(1, std::nullopt, std::nullopt)}});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->front().Attrs.empty());
}

}  // namespace
}  // namespace tandrel::server
