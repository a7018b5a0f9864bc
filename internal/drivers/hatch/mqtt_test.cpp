// The MQTT link over a scripted transport: the packets sent, packets split
// and joined across messages, the length limits, CONNACK's answers and the
// CONNECT deadline on a fake clock.
#include "internal/drivers/hatch/mqtt.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "internal/drivers/hatch/fake_link_test.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::hatch {
namespace {

using namespace std::chrono_literals;

using scripted = testing::fakeLink;

Bytes publish(std::string_view topic, std::string_view payload, std::uint8_t first = 0x30, bool withID = false) {
  Bytes body{static_cast<std::uint8_t>(topic.size() >> 8), static_cast<std::uint8_t>(topic.size())};
  body.insert(body.end(), topic.begin(), topic.end());
  if (withID) body.insert(body.end(), {0x12, 0x34});
  body.insert(body.end(), payload.begin(), payload.end());
  Bytes p{first, static_cast<std::uint8_t>(body.size())};
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

struct link {
  link() {
    auto s = std::make_unique<scripted>();
    t = s.get();
    m = std::make_unique<MQTT>(std::move(s), &clock);
  }
  platform::testing::FakeClock clock;
  scripted* t;
  std::unique_ptr<MQTT> m;
};

TEST(HatchMQTT, PacketsSent) {
  link l;
  l.t->push(2, {0x20, 0x02, 0x00, 0x00});
  ASSERT_TRUE(l.m->Connect("c1", 60s, 30s));
  ASSERT_TRUE(l.m->Subscribe({ShadowTopic("T", "get/accepted"), ShadowTopic("T", "update/accepted")}));
  const Bytes payload{'{', '}'};
  ASSERT_TRUE(l.m->Publish(ShadowTopic("T", "get"), payload));
  ASSERT_TRUE(l.m->Ping());
  ASSERT_EQ(l.t->sent.size(), 4u);
  EXPECT_EQ(l.t->sent[0], (Bytes{0x10, 14, 0, 4, 'M', 'Q', 'T', 'T', 4, 0x02, 0, 60, 0, 2, 'c', '1'}));
  const Bytes& sub = l.t->sent[1];
  ASSERT_GE(sub.size(), 4u);
  EXPECT_EQ(sub[0], 0x82);
  EXPECT_EQ(sub[2], 0);
  EXPECT_EQ(sub[3], 1);  // the first identifier
  EXPECT_EQ(l.t->sent[2], publish("$aws/things/T/shadow/get", "{}"));
  EXPECT_EQ(l.t->sent[3], (Bytes{0xC0, 0x00}));
}

TEST(HatchMQTT, ConnackAnswers) {
  struct Case {
    Bytes answer;
    const char* want;
  };
  const Case cases[] = {
      {{0x20, 0x02, 0x00, 0x05}, "hatch: mqtt: connection refused (5)"},
      {{0x90, 0x03, 0x00, 0x01, 0x00}, "hatch: mqtt: no CONNACK"},
      {{0x20, 0x01, 0x00}, "hatch: mqtt: no CONNACK"},
  };
  for (const Case& c : cases) {
    link l;
    l.t->push(2, c.answer);
    auto r = l.m->Connect("c", 60s, 30s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

TEST(HatchMQTT, ASilentBrokerIsGivenUpOn) {
  link l;
  platform::TaskGroup tasks;
  platform::Result<void> r;
  (void)tasks.Go("connect", [&] { r = l.m->Connect("c", 60s, 30s); });
  ASSERT_TRUE(l.t->waitReading());
  l.clock.Advance(30s);
  tasks.Wait();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "hatch: mqtt: no CONNACK within 30s");
  EXPECT_TRUE(l.t->closed);
}

TEST(HatchMQTT, PacketsAcrossMessages) {
  link l;
  // Two in one message, then one split over three; a SUBACK and a text
  // ping response between them are dropped; a QoS 1 identifier is skipped.
  Bytes two = publish("a", "1");
  const Bytes second = publish("b", "2", 0x32, true);
  two.insert(two.end(), second.begin(), second.end());
  l.t->push(2, two);
  const Bytes split = publish("c", "three");
  l.t->push(2, {0x90, 0x03, 0x00, 0x01, 0x00, 0xD0, 0x00});
  l.t->push(2, Bytes(split.begin(), split.begin() + 1));
  l.t->push(0, Bytes(split.begin() + 1, split.begin() + 4));
  l.t->push(1, Bytes(split.begin() + 4, split.end()));
  auto a = l.m->Next();
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->first, "a");
  EXPECT_EQ(l.t->reads, 1);
  auto b = l.m->Next();
  ASSERT_TRUE(b) << b.error().Text();
  EXPECT_EQ(b->first, "b");
  EXPECT_EQ(b->second, (Bytes{'2'}));
  EXPECT_EQ(l.t->reads, 1);
  auto c = l.m->Next();
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->first, "c");
  EXPECT_EQ(c->second, (Bytes{'t', 'h', 'r', 'e', 'e'}));
  EXPECT_TRUE(l.t->sent.empty());  // no PUBACK
}

TEST(HatchMQTT, Limits) {
  struct Case {
    Bytes buf;
    const char* err;  // empty: parses (complete or not)
    bool complete;
  };
  // 1,048,576 is 0x80 0x80 0x40; one more is 0x81 0x80 0x40.
  const Case cases[] = {
      {{0x30}, "", false},
      {{0x30, 0x80}, "", false},
      {{0x30, 0x80, 0x80, 0x40}, "", false},
      {{0x30, 0x81, 0x80, 0x40}, "hatch: mqtt: packet too big", false},
      {{0x30, 0xff, 0xff, 0xff, 0xff}, "hatch: mqtt: bad length", false},
      {{0x30, 0xff, 0xff, 0xff}, "", false},
      {{0xD0, 0x00}, "", true},
  };
  for (const Case& c : cases) {
    auto p = parse(c.buf);
    ASSERT_EQ(p.has_value(), *c.err == 0) << c.err;
    if (p) EXPECT_EQ(p->complete, c.complete);
    else EXPECT_EQ(p.error().Text(), c.err);
  }
  Bytes big{0x30, 0x80, 0x80, 0x40};
  big.resize(4 + (1u << 20));
  auto p = parse(big);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->complete);

  for (const Bytes& shortOne : {Bytes{0x30, 0x01, 0x00}, Bytes{0x30, 0x03, 0x00, 0x05, 'a'}}) {
    link l;
    l.t->push(2, shortOne);
    auto r = l.m->Next();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "hatch: mqtt: short PUBLISH");
  }
}

TEST(HatchMQTT, ADialErrorHoldsNoSignature) {
  const std::string url = "wss://127.0.0.1:1/mqtt?X-Amz-Credential=K%2Fscope&X-Amz-Signature=deadbeef";
  auto t = DialWS(platform::Context::Background(), url);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Text().find("X-Amz"), std::string::npos) << t.error().Text();
  EXPECT_EQ(t.error().Text().find("deadbeef"), std::string::npos) << t.error().Text();
  auto bad = DialWS(platform::Context::Background(), "wss://h/mqtt?X-Amz-Signature=\x01secret");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text().find("secret"), std::string::npos) << bad.error().Text();
}

}  // namespace
}  // namespace brivanta::drivers::hatch
