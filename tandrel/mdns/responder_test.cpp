/*
 * Exercises the responder in two ways: by passing hand-built queries straight to Replies, and by
 * running Serve on its own thread over a fake socket and a fake clock. The Served fixture holds
 * the second setup, and its tests steer it by moving the clock, injecting datagrams and calling
 * the public methods. Results are read from the socket's list of sent packets, which grows through
 * a test, so each index and each total given to WaitSent depends on the steps before it. Start-up
 * accounts for the first two packets.
 */
#include "tandrel/mdns/responder.h"

#include <gtest/gtest.h>

#include <thread>

#include "tandrel/mdns/fakes_test.h"
#include "tandrel/mdns/listen.h"
#include "tandrel/mdns/testdata/node.h"

namespace tandrel::mdns {
namespace {

using platform::net::Addr;
using platform::net::IP;
using platform::testing::FakeClock;
using testing::FakeConn;
using testing::Sent;
using testdata::Base;
using testdata::kAddrs;
using namespace std::chrono_literals;

const Addr kGroup{IP::V4(224, 0, 0, 251), 5353};

// Builds a query packet whose header counts only questions. The unicast list may be shorter than
// qs; questions beyond its end do not ask for unicast.
std::vector<std::uint8_t> Query(std::uint16_t id, std::uint16_t flags, const std::vector<Question>& qs,
                                bool unicast_all = false, std::vector<bool> unicast = {}) {
  std::vector<std::uint8_t> out;
  appendHeader(out, id, flags, static_cast<std::uint16_t>(qs.size()), 0, 0, 0);
  for (std::size_t i = 0; i < qs.size(); ++i) {
    std::vector<std::uint8_t> q;
    appendQuestion(q, qs[i]);
    const bool u = unicast_all || (i < unicast.size() && unicast[i]);
    // A question ends with its 16-bit class in network order, so the second byte from the end
    // holds the class's top bit, which mDNS uses to ask for a unicast reply.
    if (u) q[q.size() - 2] |= 0x80;
    out.insert(out.end(), q.begin(), q.end());
  }
  return out;
}

// Records a failure and goes on with an empty Response, because gtest's ASSERT macros cannot be
// used in a function that returns a value.
Response Parse(const std::vector<std::uint8_t>& p) {
  auto r = parseResponse(p);
  EXPECT_TRUE(r) << "a sent packet reads back";
  return r ? *r : Response{};
}

// Goodbye and live records of a run of sent packets.
struct Seen {
  // Each entry is the record type number, a space and the name, so a withdrawn IPv6 address reads
  // as "28 " and the host name.
  std::vector<std::string> goodbyes;
  std::size_t live = 0;
};
// Sorts the answers by TTL, where zero means goodbye. Packets before index from are skipped, which
// lets a test look at the effect of its latest call alone.
Seen Look(const std::vector<Sent>& sent, std::size_t from = 0) {
  Seen s;
  for (std::size_t i = from; i < sent.size(); ++i) {
    for (const auto& a : Parse(sent[i].data).Answers) {
      if (a.TTL == 0) {
        s.goodbyes.push_back(std::to_string(a.Type) + " " + a.Name.String());
      } else {
        ++s.live;
      }
    }
  }
  return s;
}

TEST(Responder, RefusesAnInvalidNode) {
  Node n = Base();
  // 4096 is the first value that needs 13 bits.
  n.Discriminator = 4096;
  auto r = NewResponder(kAddrs, n);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "mdns: discriminator is 12 bits");
}

TEST(Responder, Replies) {
  FakeClock clock;
  auto r = NewResponder(kAddrs, Base(), clock);
  ASSERT_TRUE(r);
  std::vector<Service> many;
  // Thirty instances make the _hap answer too large for one packet, which the two large-answer
  // cases below rely on.
  for (int i = 0; i < 30; ++i) {
    many.push_back({"Accessory " + std::to_string(i), Name{{"_hap", "_tcp", "local"}}, 51826,
                    {"c#=1", "ff=0", "id=00:11:22:33:44:55", "md=Brivanta Helper Accessory", "s#=1", "sf=1"}});
  }
  ASSERT_TRUE((*r)->SetServices(many));
  const Question ptr{CommissionableType(), kTypePTR, false};
  const Question host_a{Base().HostName(), kTypeA, false};
  const Question hap{Name{{"_hap", "_tcp", "local"}}, kTypePTR, false};
  const Addr mdns_peer{*IP::Parse("192.0.2.9"), 5353};
  // The source port decides the kind of reply: 5353 marks a full mDNS peer, any other port an
  // ordinary resolver asking once.
  const Addr one_shot{*IP::Parse("192.0.2.9"), 40000};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> msg;
    Addr from;
    std::size_t packets;  // 0: no reply
    bool unicast;
  };
  // Unicast to an mDNS peer needs the request bit on every question; one question without it sends
  // the whole reply to the group. Flags 0x0800 put 1 in the opcode field and 0x8400 sets the
  // response bit, so neither packet is a standard query. The malformed message is shorter than the
  // 12-byte DNS header.
  const Case cases[] = {
      {"both questions ask for unicast", Query(5, 0, {ptr, host_a}, true), mdns_peer, 1, true},
      {"only one asks for unicast", Query(5, 0, {ptr, host_a}, false, {true, false}), mdns_peer, 1, false},
      {"plain query", Query(5, 0, {ptr}), mdns_peer, 1, false},
      {"large answer by multicast", Query(5, 0, {hap}), mdns_peer, 2, false},
      {"one-shot query", Query(77, 0, {ptr}), one_shot, 1, true},
      {"one-shot query with a large answer", Query(77, 0, {hap}), one_shot, 1, true},
      {"unknown name", Query(5, 0, {{Name{{"nobody", "local"}}, kTypeANY, false}}), mdns_peer, 0, false},
      {"opcode 1", Query(5, 0x0800, {ptr}), mdns_peer, 0, false},
      {"a response", Query(5, 0x8400, {ptr}), mdns_peer, 0, false},
      {"no questions", Query(5, 0, {}), mdns_peer, 0, false},
      {"malformed", {1, 2, 3}, mdns_peer, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [packets, unicast] = (*r)->Replies(c.msg, c.from);
    ASSERT_EQ(packets.size(), c.packets);
    // Without a reply there is no first packet to parse, and the unicast flag is left unchecked.
    if (c.packets == 0) continue;
    EXPECT_EQ(unicast, c.unicast);
    Response first = Parse(packets[0]);
    // Multicast DNS replies carry ID 0 and repeat no question, even when the query had ID 5, and
    // each packet must keep to the size limit.
    if (c.from.port == 5353) {
      EXPECT_EQ(first.ID, 0);
      EXPECT_TRUE(first.Questions.empty());
      for (const auto& p : packets) EXPECT_LE(p.size(), kMaxPacket);
      continue;
    }
    // An ordinary resolver matches the reply by its ID and question, so both must come back.
    EXPECT_EQ(first.ID, 77);
    ASSERT_EQ(first.Questions.size(), 1u);
    ASSERT_FALSE(first.Answers.empty());
    for (const auto* list : {&first.Answers, &first.Additional}) {
      for (const auto& rec : *list) {
        // Such a resolver takes no part in later announcements or goodbyes, so its copies must
        // expire soon. The top class bit is the mDNS cache-flush mark, which it would misread as
        // part of the class.
        EXPECT_LE(rec.TTL, 10u);
        EXPECT_EQ(rec.Class & 0x8000, 0);
      }
    }
    auto [one, u] = (*r)->Reply(c.msg, c.from);
    EXPECT_EQ(one, packets[0]);
  }
}

// A responder served on a fake socket with a fake clock.
class Served : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = NewResponder(kAddrs, Base(), clock_);
    ASSERT_TRUE(r);
    r_ = std::move(*r);
    conn_ = std::make_shared<FakeConn>(clock_, Addr{IP::V4Any(), 5353});
    serve_ = std::jthread([this] { served_ = r_->Serve(conn_, kGroup); });
    // The first announcement: one group, one packet; then the read waits
    // for the second one's time.
    conn_->WaitSent(1);
    // A test may move the clock only once the serving task is waiting on it; otherwise the jump
    // could come before the wait begins.
    EXPECT_TRUE(clock_.WaitForTimers(1));
  }
  // Close makes Serve return; without it the jthread's destructor would wait forever in its join.
  // After a test that closed the responder itself this call does nothing.
  void TearDown() override {
    if (r_) (void)r_->Close();
  }
  // Lets the second announcement go so later sends are only the test's.
  void PastStart() {
    clock_.Advance(1s);
    conn_->WaitSent(2);
  }

  // Members are destroyed in reverse order, so the clock, declared first, outlives the responder
  // that refers to it.
  FakeClock clock_;
  std::unique_ptr<Responder> r_;
  std::shared_ptr<FakeConn> conn_;
  // Starts as a failure, so a success seen later must have been stored by Serve. Read it only
  // after joining serve_, whose thread writes it.
  platform::Result<void> served_ = platform::Fail("not returned");
  // Must stay last: its destructor joins the thread while the members that thread uses still
  // exist.
  std::jthread serve_;
};

TEST_F(Served, AnnouncesAtOnceAndOneSecondLater) {
  auto sent = conn_->Taken();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, kGroup);
  EXPECT_EQ(sent[0].deadline, clock_.Now() + 1s) << "each send has a one-second deadline";
  // The ten are the eight commissionable records, which AdvertiseSwitchesServices sees withdrawn,
  // and the host's two addresses.
  EXPECT_EQ(Parse(sent[0].data).Answers.size(), 10u);
  // Stops one millisecond short of the repeat to show that it does not come early.
  clock_.Advance(999ms);
  EXPECT_EQ(conn_->Taken().size(), 1u);
  clock_.Advance(1ms);
  sent = conn_->WaitSent(2);
  EXPECT_EQ(sent[1].data, sent[0].data);
  EXPECT_EQ(sent[1].at - sent[0].at, 1s);
  // Only twice.
  clock_.Advance(10s);
  EXPECT_EQ(conn_->Taken().size(), 2u);
}

TEST_F(Served, AnswersQueriesToGroupOrSender) {
  PastStart();
  const Question ptr{CommissionableType(), kTypePTR, false};
  conn_->Inject(Query(1, 0, {ptr}), Addr{*IP::Parse("192.0.2.9"), 5353});
  auto sent = conn_->WaitSent(3);
  EXPECT_EQ(sent[2].to, kGroup);
  conn_->Inject(Query(1, 0, {ptr}, true), Addr{*IP::Parse("192.0.2.9"), 5353});
  sent = conn_->WaitSent(4);
  EXPECT_EQ(sent[3].to, (Addr{*IP::Parse("192.0.2.9"), 5353})) << "unicast to the sender's port 5353";
  conn_->Inject(Query(9, 0, {ptr}), Addr{*IP::Parse("192.0.2.9"), 40000});
  sent = conn_->WaitSent(5);
  EXPECT_EQ(sent[4].to, (Addr{*IP::Parse("192.0.2.9"), 40000}));
  EXPECT_EQ(Parse(sent[4].data).ID, 9);
}

TEST_F(Served, LogsReplyErrors) {
  PastStart();
  std::mutex mu;
  std::vector<std::string> lines;
  // Logf is read by the serving task; set here only because the test knows
  // that task is waiting in a read.
  r_->Logf = [&](std::string_view l) {
    std::lock_guard lk(mu);
    lines.emplace_back(l);
  };
  conn_->FailWrites();
  conn_->Inject(Query(1, 0, {{CommissionableType(), kTypePTR, false}}, true), Addr{*IP::Parse("192.0.2.9"), 5353});
  conn_->WaitSent(3);
  // The goodbyes sent here fail as well but are not logged, so exactly one line is expected below.
  ASSERT_TRUE(r_->Close()) << "announcement errors are ignored";
  // Once the serving task has ended, its log line is certain to be written.
  serve_.join();
  std::lock_guard lk(mu);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "mdns: reply to 192.0.2.9:5353: write udp: no route to host");
}

TEST_F(Served, SetAddrs) {
  PastStart();
  auto [changed, err] = r_->SetAddrs({*IP::Parse("fe80::1"), *IP::Parse("192.0.2.5")});
  EXPECT_FALSE(changed) << "same addresses in another order";
  EXPECT_TRUE(err);
  EXPECT_EQ(conn_->Taken().size(), 2u);

  auto more = r_->SetAddrs({*IP::Parse("192.0.2.5"), *IP::Parse("fe80::1"), *IP::Parse("2001:db8::5")});
  EXPECT_TRUE(more.first);
  EXPECT_TRUE(more.second);
  auto sent = conn_->WaitSent(3);
  EXPECT_TRUE(Look(sent, 2).goodbyes.empty()) << "an added address needs no goodbye";
  EXPECT_EQ(r_->Addrs().size(), 3u);

  // Dropping one address while two stay gives two packets: the goodbye at index 3, then the live
  // records at index 4.
  auto less = r_->SetAddrs({*IP::Parse("192.0.2.5"), *IP::Parse("2001:db8::5")});
  EXPECT_TRUE(less.first);
  sent = conn_->WaitSent(5);
  EXPECT_EQ(Look(sent, 3).goodbyes, std::vector<std::string>{"28 001A2B3C4D5E.local."});
  EXPECT_EQ(Parse(sent[3].data).Answers.size(), 1u) << "goodbyes first, in their own packet";
}

TEST_F(Served, AdvertiseSwitchesServices) {
  PastStart();
  ASSERT_TRUE(r_->Advertise(std::nullopt, {{1, 2}}));
  auto sent = conn_->WaitSent(4);
  Response goodbye = Parse(sent[2].data);
  EXPECT_EQ(goodbye.Answers.size(), 8u) << "every commissionable record";
  for (const auto& a : goodbye.Answers) EXPECT_EQ(a.TTL, 0u);
  Response now = Parse(sent[3].data);
  EXPECT_EQ(now.Answers[1].Name, OperationalType());

  // A refused description sends nothing and keeps what was published.
  auto bad = r_->Advertise(Commissioning{3, 100}, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "mdns: commissioning mode is 0, 1 or 2");
  // Had the call been accepted, its empty identity list would have withdrawn the operational
  // service and so sent a goodbye.
  EXPECT_EQ(conn_->Taken().size(), 4u);

  // A window publishes its own mode and discriminator.
  ASSERT_TRUE(r_->Advertise(Commissioning{1, 100}, {{1, 2}}));
  sent = conn_->WaitSent(6);
  bool saw_cm1 = false;
  for (const auto& a : Parse(sent[4].data).Answers) {
    // The node's own values are 3840 and mode 0, so 100 and 1 can come only from the window. The
    // whole TXT data is compared, which also fixes the order of the strings.
    if (a.Type == kTypeTXT) saw_cm1 = a.Data == txtData({"D=100", "CM=1"});
  }
  EXPECT_TRUE(saw_cm1);
}

TEST_F(Served, CloseSaysGoodbyeOnce) {
  PastStart();
  ASSERT_TRUE(r_->Close());
  serve_.join();
  EXPECT_TRUE(served_) << served_.error().Text();
  EXPECT_TRUE(conn_->Closed());
  auto sent = conn_->Taken();
  ASSERT_EQ(sent.size(), 3u);
  Response bye = Parse(sent[2].data);
  EXPECT_EQ(bye.Answers.size(), 10u);
  for (const auto& a : bye.Answers) EXPECT_EQ(a.TTL, 0u);

  EXPECT_TRUE(r_->Close()) << "a second Close succeeds";
  EXPECT_EQ(conn_->Taken().size(), 3u) << "and sends nothing";
  auto other = std::make_shared<FakeConn>(clock_, Addr{});
  // Runs on the test's own thread, so the test would hang here if Serve started reading instead of
  // returning at once.
  auto late = r_->Serve(other, kGroup);
  ASSERT_FALSE(late);
  EXPECT_TRUE(platform::Is(late.error(), platform::net::ErrClosed));
  // A change after Close is kept but sent nowhere.
  ASSERT_TRUE(r_->SetServices({{"Web", Name{{"_http", "_tcp", "local"}}, 8750, {}}}));
  EXPECT_TRUE(other->Taken().empty());
}

TEST(Listen, SixNeedsAnInterface) {
  auto l = Listen6(nullptr);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().Text(), "mdns: IPv6 needs an interface");
}

TEST(Listen, PublishableAddresses) {
  using platform::net::IfAddr;
  const std::vector<IfAddr> in = {{*IP::Parse("127.0.0.1"), 8},   {*IP::Parse("192.168.1.5"), 24},
                                  {*IP::Parse("fe80::1"), 64},     {*IP::Parse("::1"), 128},
                                  {*IP::Parse("::ffff:192.0.2.7"), 96}, {*IP::Parse("::"), 0},
                                  {*IP::Parse("ff02::fb"), 128}};
  // Loopback, unspecified and multicast addresses are dropped while link-local ones stay. The
  // IPv4-mapped address comes out as plain IPv4, and the input order is kept.
  const std::vector<IP> want = {*IP::Parse("192.168.1.5"), *IP::Parse("fe80::1"), *IP::Parse("192.0.2.7")};
  EXPECT_EQ(publishable(in), want);
}

}  // namespace
}  // namespace tandrel::mdns
