#include "tandrel/mdns/browse.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tandrel/mdns/fakes_test.h"
#include "tandrel/mdns/resolve.h"
#include "tandrel/mdns/zone.h"

namespace tandrel::mdns {
namespace {

using namespace std::chrono_literals;
using platform::net::Addr;
using platform::net::IP;
using platform::testing::FakeClock;
using testing::FakeConn;

const Name kHap{{"_hap", "_tcp", "local"}};
const platform::Clock::Time kT0 = platform::Clock::Time(1000h);

Name Inst(const std::string& label) { return Join(label, kHap); }
const Name kHost{{"lamp", "local"}};

Record PTR(const Name& owner, const Name& target, std::uint32_t ttl = 120) {
  return {.Name = owner, .Type = kTypePTR, .Class = 1, .TTL = ttl, .Data = ptrData(target)};
}
Record SRV(const Name& owner, std::uint16_t port, const Name& host, std::uint32_t ttl = 120) {
  return {.Name = owner, .Type = kTypeSRV, .Class = 0x8001, .TTL = ttl, .Data = srvData(port, host)};
}
Record TXT(const Name& owner, std::vector<std::uint8_t> data, std::uint32_t ttl = 4500) {
  return {.Name = owner, .Type = kTypeTXT, .Class = 0x8001, .TTL = ttl, .Data = std::move(data)};
}
Record Addr4(const char* ip, std::uint32_t ttl = 120, const Name& host = kHost) {
  Record r = Address(host, *IP::Parse(ip));
  r.TTL = ttl;
  return r;
}
std::vector<std::uint8_t> Msg(std::vector<Record> answers, std::vector<Record> additional = {}) {
  return Response{.Answers = std::move(answers), .Additional = std::move(additional)}.Marshal();
}

std::vector<std::string> Strings(const std::vector<IP>& ips) {
  std::vector<std::string> s;
  for (const auto& ip : ips) s.push_back(ip.String());
  return s;
}

TEST(Browsed, LearnsAnInstance) {
  Browsed b({kHap});
  // Additional records before the pointer in the same datagram still count.
  b.Add(Msg({SRV(Inst("Lamp"), 8080, kHost), TXT(Inst("Lamp"), {3, 'a', '=', '1', 0, 3, 'b', '=', '2'}),
             PTR(Name{{"_HAP", "_tcp", "local"}}, Inst("Lamp"))},
            {Addr4("10.0.0.9"), Address(kHost, *IP::Parse("fe80::1")), Addr4("10.0.0.2")}),
        kT0);
  auto got = b.Instances(kT0 + 1s);
  ASSERT_EQ(got.size(), 1u);
  const Instance& in = got[0];
  EXPECT_EQ(in.Name, Inst("Lamp"));
  EXPECT_EQ(in.Label(), "Lamp");
  EXPECT_EQ(in.Type, (Name{{"_HAP", "_tcp", "local"}})) << "as the responder spelt it";
  EXPECT_EQ(in.Host, kHost);
  EXPECT_EQ(in.Port, 8080);
  EXPECT_EQ(in.TXT, (std::vector<std::string>{"a=1", "b=2"})) << "the empty string is left out";
  EXPECT_EQ(in.Get("A"), std::make_pair(std::string("1"), true));
  EXPECT_EQ(in.Get("c"), std::make_pair(std::string(), false));
  EXPECT_EQ(Strings(in.Addrs), (std::vector<std::string>{"10.0.0.2", "10.0.0.9", "fe80::1"}));
  // Everything live and fresh: only the pointer question remains.
  EXPECT_EQ(b.Questions(kT0 + 1s).size(), 1u);
}

TEST(Browsed, IgnoresAndForgets) {
  Browsed b({kHap});
  // A subtype-style target (two labels more) and a pointer of another type.
  b.Add(Msg({PTR(kHap, Join(Name{{"x", "_sub"}}, Inst("Sub"))), PTR(Name{{"_ipp", "_tcp", "local"}}, Inst("P"))}), kT0);
  EXPECT_TRUE(b.Instances(kT0).empty());

  // An SRV before any pointer of its instance is ignored ...
  b.Add(Msg({SRV(Inst("Lamp"), 80, kHost)}), kT0);
  b.Add(Msg({PTR(kHap, Inst("Lamp"))}), kT0);
  auto got = b.Instances(kT0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].Host.labels.empty());
  // ... and the next cycle asks for it.
  auto qs = b.Questions(kT0);
  ASSERT_EQ(qs.size(), 3u);
  EXPECT_EQ(qs[1].Type, kTypeSRV);
  EXPECT_EQ(qs[2].Type, kTypeTXT);

  // An SRV that expires while the pointer lives: no host, port or addresses.
  b.Add(Msg({SRV(Inst("Lamp"), 80, kHost, 10), Addr4("10.0.0.9")}), kT0);
  EXPECT_EQ(b.Instances(kT0 + 9s)[0].Port, 80);
  got = b.Instances(kT0 + 10s);
  EXPECT_EQ(got[0].Port, 0);
  EXPECT_TRUE(got[0].Host.labels.empty());
  EXPECT_TRUE(got[0].Addrs.empty());
  EXPECT_EQ(b.Questions(kT0 + 10s)[1].Type, kTypeSRV);

  // A goodbye pointer removes the instance at once.
  b.Add(Msg({PTR(kHap, Inst("Lamp"), 0)}), kT0 + 11s);
  EXPECT_TRUE(b.Instances(kT0 + 11s).empty());
  // And a pointer's own expiry too.
  b.Add(Msg({PTR(kHap, Inst("Lamp"), 5)}), kT0);
  EXPECT_EQ(b.Instances(kT0 + 4s).size(), 1u);
  EXPECT_TRUE(b.Instances(kT0 + 5s).empty());
}

TEST(Browsed, SortsAndAsksForStaleRecords) {
  Browsed b({kHap});
  b.Add(Msg({PTR(kHap, Inst("Zeta")), PTR(kHap, Inst("alpha")), SRV(Inst("Zeta"), 1, kHost, 120),
             SRV(Inst("alpha"), 2, kHost, 120), TXT(Inst("Zeta"), {0}), Addr4("10.0.0.9", 3)}),
        kT0);
  auto got = b.Instances(kT0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Label(), "alpha");
  EXPECT_EQ(got[1].Label(), "Zeta");
  auto qs = b.Questions(kT0);
  std::vector<std::string> want = {
      "12 _hap._tcp.local.",
      "16 alpha._hap._tcp.local.",  // no TXT yet
      "1 lamp.local.",              // the address expires within 4 s
      "28 lamp.local.",
      "16 Zeta._hap._tcp.local.",   // an empty TXT counts as none
  };
  std::vector<std::string> have;
  for (const auto& q : qs) have.push_back(std::to_string(q.Type) + " " + q.Name.String());
  EXPECT_EQ(have, want) << "one A and AAAA question per host";
}

TEST(Browsed, TXTStringsAndQueryGroups) {
  EXPECT_EQ(txtStrings(std::vector<std::uint8_t>{3, 'a', '=', '1', 5, 'b'}), std::vector<std::string>{"a=1"})
      << "a length past the end ends the list";
  Instance in;
  in.TXT = {"flag", "Key=v=w"};
  EXPECT_EQ(in.Get("FLAG"), std::make_pair(std::string(), true));
  EXPECT_EQ(in.Get("key"), std::make_pair(std::string("v=w"), true));

  std::vector<Question> qs;
  for (int i = 0; i < 30; ++i) qs.push_back({kHap, kTypePTR, false});
  for (int i = 0; i < 5; ++i) qs.push_back({Inst("x"), kTypeSRV, false});
  std::vector<std::size_t> sizes;
  for (const auto& g : queries(qs)) sizes.push_back(g.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{24, 6, 2, 2, 1}));
}

// The clock a browse is given, counting its readings. The browse reads the
// time once for each datagram it takes in and at nothing else between query
// cycles, so the count tells when an injected reply has been taken in: the
// test moves the clock only then, as the browse's query timer outranks
// waiting datagrams and a reply could otherwise wait for many cycles.
class CountingClock final : public platform::Clock {
 public:
  explicit CountingClock(FakeClock& clock) : clock_(clock) {}
  platform::Clock::Time Now() override {
    {
      std::lock_guard lk(mu_);
      ++reads_;
      cv_.notify_all();
    }
    return clock_.Now();
  }
  WallTime Wall() override { return clock_.Wall(); }
  Timer AfterFunc(Duration d, std::function<void()> fn) override { return clock_.AfterFunc(d, std::move(fn)); }
  std::size_t Reads() {
    std::lock_guard lk(mu_);
    return reads_;
  }
  // Waits (for real, at most 10 s) until the clock was read n times.
  void WaitReads(std::size_t n) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, 10s, [&] { return reads_ >= n; })) {
      ADD_FAILURE() << "timed out waiting for " << n << " clock readings, have " << reads_;
    }
  }

 private:
  FakeClock& clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t reads_ = 0;
};

// A browse over fake sockets on a fake clock.
struct FakeBrowse {
  FakeClock clock;
  CountingClock counted{clock};
  const platform::Clock::Time t0 = clock.Now();
  std::shared_ptr<FakeConn> plain = std::make_shared<FakeConn>(clock, Addr{IP::V4Any(), 40000});
  std::shared_ptr<FakeConn> group = std::make_shared<FakeConn>(clock, Addr{IP::V4Any(), 5353});
  std::vector<Instance> result;
  platform::CancelFunc stop = [] {};
  std::jthread task;

  // A test that returns early must not wait for the whole browse.
  ~FakeBrowse() { stop(); }

  void Start(const platform::Context& parent, platform::Clock::Duration wait) {
    auto [ctx, cancel] = platform::WithCancel(parent);
    stop = cancel;
    task = std::jthread([this, ctx, wait] {
      result = browseOn(ctx, wait, {kHap},
                        {{plain, Addr{IP::V4(224, 0, 0, 251), 5353}, false},
                         {group, Addr{IP::V4(224, 0, 0, 251), 5353}, true}},
                        counted);
    });
  }
  // Seconds after the start at which queries went out on the plain socket.
  std::vector<long> QueryTimes() {
    std::vector<long> t;
    for (const auto& s : plain->Taken())
      t.push_back(std::chrono::duration_cast<std::chrono::seconds>(s.at - t0).count());
    return t;
  }
  // Hands datagrams to conn and waits until the browse has taken them in.
  // Call between query cycles.
  void Reply(FakeConn& conn, const std::vector<std::vector<std::uint8_t>>& datagrams) {
    const std::size_t before = counted.Reads();
    for (const auto& d : datagrams) conn.Inject(d, Addr{*IP::Parse("192.0.2.7"), 5353});
    counted.WaitReads(before + datagrams.size());
  }
};

TEST(Browse, QueryScheduleFollowsTheWait) {
  struct Case {
    platform::Clock::Duration wait;
    std::vector<long> at;
  };
  const Case cases[] = {{3s, {0, 1}}, {8s, {0, 1, 4, 7}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wait.count());
    FakeBrowse b;
    b.Start(platform::Context::Background(), c.wait);
    EXPECT_TRUE(b.clock.WaitForTimers(2));  // the wait and the query timer
    platform::Clock::Duration passed{};
    while (passed < c.wait) {
      b.clock.Advance(1s);
      passed += 1s;
      if (passed < c.wait) {
        EXPECT_TRUE(b.clock.WaitForTimers(2));  // the query timer re-armed
      }
    }
    b.task.join();
    EXPECT_EQ(b.QueryTimes(), c.at);
    auto mdns = b.group->Taken();
    ASSERT_EQ(mdns.size(), c.at.size());
    auto plain = b.plain->Taken();
    for (std::size_t i = 0; i < mdns.size(); ++i) {
      EXPECT_EQ(mdns[i].data[0] << 8 | mdns[i].data[1], 0) << "ID 0 on the mDNS socket";
      EXPECT_EQ(plain[i].data[0] << 8 | plain[i].data[1], static_cast<int>(i + 1)) << "the cycle on the plain one";
      EXPECT_EQ(plain[i].data[2], 0) << "a standard query";
    }
    EXPECT_TRUE(b.plain->Closed() && b.group->Closed());
  }
}

// The browse's learning is seen from outside in what its next query cycle
// asks.
TEST(Browse, LearnsFromRepliesAndStopsWithTheContext) {
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  FakeBrowse b;
  b.Start(ctx, 600s);
  EXPECT_TRUE(b.clock.WaitForTimers(2));
  // One step of 3 s runs exactly one query cycle; the cycle is done once its
  // timer is armed again.
  auto next_cycle = [&] {
    const std::size_t before = b.group->Taken().size();
    b.clock.Advance(3s);
    EXPECT_TRUE(b.clock.WaitForTimers(2));
    std::vector<Question> asked;
    const auto sent = b.group->Taken();
    for (std::size_t i = before; i < sent.size(); ++i) {
      auto q = ParseQuery(sent[i].data);
      if (q) asked.insert(asked.end(), q->Questions.begin(), q->Questions.end());
    }
    return asked;
  };
  b.Reply(*b.plain, {{1, 2, 3}, Msg({PTR(kHap, Inst("Lamp"))})});  // the first one is malformed: dropped
  auto asked = next_cycle();
  ASSERT_EQ(asked.size(), 3u) << "the pointer was learnt";
  EXPECT_EQ(asked[0].Type, kTypePTR);
  EXPECT_EQ(asked[1].Type, kTypeSRV) << "and the SRV is asked for";
  EXPECT_EQ(asked[1].Name, Inst("Lamp"));
  EXPECT_EQ(asked[2].Type, kTypeTXT);
  b.Reply(*b.group, {Msg({SRV(Inst("Lamp"), 8080, kHost), TXT(Inst("Lamp"), {3, 'a', '=', '1'})}, {Addr4("192.0.2.7")})});
  asked = next_cycle();
  ASSERT_EQ(asked.size(), 1u) << "everything known: only the pointer question is left";
  EXPECT_EQ(asked[0].Type, kTypePTR);
  cancel();
  b.task.join();
  ASSERT_EQ(b.result.size(), 1u);
  EXPECT_EQ(b.result[0].Port, 8080);
  EXPECT_EQ(b.result[0].TXT, std::vector<std::string>{"a=1"});
  EXPECT_EQ(Strings(b.result[0].Addrs), std::vector<std::string>{"192.0.2.7"});
}

TEST(Browse, Errors) {
  Browser b;
  auto r = b.Browse(platform::Context::Background(), 1s, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "mdns: nothing to browse");
  Resolver none;
  auto x = none.Resolve(platform::Context::Background(), {1, 2});
  ASSERT_FALSE(x);
  EXPECT_EQ(x.error().Text(), "mdns: Resolver needs an interface");
}

const Name kOpInst = Operational{1, 2}.InstanceName();

TEST(Resolved, BestAddress) {
  struct Case {
    const char* name;
    std::vector<const char*> addrs;
    const char* zone;
    const char* want;  // nullptr: nothing
  };
  const Case cases[] = {
      {"IPv4 beats link-local", {"fe80::5", "192.168.1.9"}, "eth0", "192.168.1.9:5540"},
      {"global IPv6 beats both", {"fe80::5", "192.168.1.9", "2001:db8::5"}, "eth0", "[2001:db8::5]:5540"},
      {"link-local alone takes the zone", {"fe80::5"}, "eth0", "[fe80::5%eth0]:5540"},
      {"link-local without a zone name", {"fe80::5"}, "", nullptr},
      {"first of the best rank", {"192.0.2.2", "192.0.2.1"}, "", "192.0.2.2:5540"},
      {"none", {}, "eth0", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Resolved r{.Host = kHost, .Port = 5540};
    for (const char* a : c.addrs) r.Addrs.push_back(*IP::Parse(a));
    auto best = r.Best(c.zone);
    ASSERT_EQ(best.has_value(), c.want != nullptr);
    if (c.want) {
      EXPECT_EQ(best->String(), c.want);
    }
  }
}

TEST(Resolved, FollowsTheHost) {
  Resolved r;
  r.Add(Msg({Addr4("192.0.2.1")}), kOpInst);
  EXPECT_TRUE(r.Addrs.empty()) << "no host known yet";
  r.Add(Msg({SRV(kOpInst, 5540, kHost)}, {Addr4("192.0.2.1"), Addr4("192.0.2.1"), Addr4("192.0.2.2", 0)}), kOpInst);
  EXPECT_EQ(r.Port, 5540);
  EXPECT_EQ(Strings(r.Addrs), std::vector<std::string>{"192.0.2.1"}) << "no duplicates, no goodbyes";
  const Name other{{"other", "local"}};
  r.Add(Msg({SRV(kOpInst, 5541, other), Addr4("192.0.2.3", 120, other)}), kOpInst);
  EXPECT_EQ(r.Host, other);
  EXPECT_EQ(Strings(r.Addrs), std::vector<std::string>{"192.0.2.3"}) << "a new host empties the list first";
  r.Add(Msg({SRV(kOpInst, 9, kHost, 0)}), kOpInst);
  EXPECT_EQ(r.Port, 5541) << "an SRV goodbye is ignored";
}

TEST(Resolved, Query) {
  const auto one = ResolveQuery(7, kOpInst, nullptr);
  EXPECT_EQ(one[1], 7);
  EXPECT_EQ(one[5], 1) << "QDCOUNT 1";
  const auto three = ResolveQuery(8, kOpInst, &kHost);
  EXPECT_EQ(three[5], 3);
  auto q = ParseQuery(three);
  ASSERT_TRUE(q);
  ASSERT_EQ(q->Questions.size(), 3u);
  EXPECT_EQ(q->Questions[0].Type, kTypeSRV);
  EXPECT_EQ(q->Questions[1].Type, kTypeAAAA);
  EXPECT_EQ(q->Questions[2].Type, kTypeA);
}

TEST(Resolve, AsksUntilAnswered) {
  FakeClock clock;
  auto conn = std::make_shared<FakeConn>(clock, Addr{IP::V4Any(), 40000});
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  platform::Result<Addr> got = platform::Fail("not returned");
  std::jthread t([&, ctx] {
    got = resolveOn(ctx, kOpInst, {{conn, Addr{IP::V4(224, 0, 0, 251), 5353}, false}}, 2s, "eth0", clock);
  });
  // A test that returns early must not wait for the resolve forever.
  struct CancelOnExit {
    platform::CancelFunc f;
    ~CancelOnExit() { f(); }
  } const stop{cancel};
  conn->WaitSent(1);
  EXPECT_TRUE(clock.WaitForTimers(1));
  // The SRV alone is not enough; a later query asks for the host too. Its
  // tick outranks a waiting reply, so the SRV is taken in at its own pace:
  // ticks are driven until a query asks for the host (nothing here expires,
  // so how many that takes does not matter).
  conn->Inject(Msg({SRV(kOpInst, 5540, kHost)}), Addr{*IP::Parse("192.0.2.7"), 5353});
  std::vector<testing::Sent> sent;
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  for (std::size_t n = 2; std::chrono::steady_clock::now() < give_up; ++n) {
    clock.Advance(2s);
    sent = conn->WaitSent(n);
    EXPECT_TRUE(clock.WaitForTimers(1));
    ASSERT_EQ(sent[n - 1].data[0] << 8 | sent[n - 1].data[1], static_cast<int>(n)) << "the ID counts up";
    if (sent[n - 1].data[5] == 3) break;  // SRV, AAAA and A
  }
  ASSERT_EQ(sent.back().data[5], 3);
  conn->Inject(Msg({Address(kHost, *IP::Parse("fe80::7"))}), Addr{*IP::Parse("192.0.2.7"), 5353});
  t.join();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->String(), "[fe80::7%eth0]:5540");
  EXPECT_TRUE(conn->Closed());
}

TEST(Resolve, CancelledContextWins) {
  FakeClock clock;
  auto conn = std::make_shared<FakeConn>(clock, Addr{IP::V4Any(), 40000});
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  conn->Inject(Msg({SRV(kOpInst, 5540, kHost)}), Addr{*IP::Parse("192.0.2.7"), 5353});
  cancel();
  auto got = resolveOn(ctx, kOpInst, {{conn, Addr{IP::V4(224, 0, 0, 251), 5353}, false}}, 1s, "eth0", clock);
  ASSERT_FALSE(got);
  EXPECT_TRUE(platform::Is(got.error(), platform::ErrCanceled));
}

}  // namespace
}  // namespace tandrel::mdns
