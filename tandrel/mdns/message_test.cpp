/*
 * Checks the message reader and writer against fixed hex and against each other. Wire samples pin
 * the byte layout, tables of broken messages pin the single error, a round trip compares what
 * Marshal writes with what parseResponse reads, and records of chosen size probe where Packets
 * cuts. The last test feeds damaged copies of valid messages to the readers. Small helpers build
 * names, byte lists and records, and the tests share no changing state.
 */
#include "tandrel/mdns/message.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/hex.h"

namespace tandrel::mdns {
namespace {

using platform::net::IP;
std::vector<std::uint8_t> FromHex(std::string_view hex) { return platform::HexDecode(hex).value(); }
std::string ToHex(std::span<const std::uint8_t> b) { return platform::HexEncode(b); }

Name N(std::initializer_list<const char*> labels) {
  Name n;
  for (const char* l : labels) n.labels.emplace_back(l);
  return n;
}

std::vector<std::uint8_t> Bytes(std::initializer_list<int> b) { return {b.begin(), b.end()}; }

// A response written with compression pointers everywhere a name can hold
// one: owner names, the PTR target, the SRV target. Made with a short Python
// script from the RFC 1035 layout.
constexpr const char* kCompressed =
    "123484000001000200010001"                    // ID 0x1234, response, 1 question, 2 answers, 1 authority, 1 additional
    "045f686170045f746370056c6f63616c00000c0001"  // _hap._tcp.local PTR IN
    "c00c000c0001000011940007044c616d70c00c"      // PTR -> Lamp.<12>, TTL 4500
    "c02d0021800100000078000d000000001f9004686f7374c016"  // SRV of <45>, port 8080, host.<22>
    "c00c0001000100000000000409090909"            // authority record: dropped
    "c04600018001000000780004c0000207";           // A of <70> = host.local: 192.0.2.7

TEST(Message, ReadsCompressedResponse) {
  const auto msg = FromHex(kCompressed);
  auto r = parseResponse(msg);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->ID, 0x1234);
  ASSERT_EQ(r->Questions.size(), 1u);
  EXPECT_EQ(r->Questions[0].Name, N({"_hap", "_tcp", "local"}));
  EXPECT_EQ(r->Questions[0].Type, kTypePTR);
  ASSERT_EQ(r->Answers.size(), 2u);
  ASSERT_EQ(r->Additional.size(), 1u) << "the authority record is dropped";

  const Record& ptr = r->Answers[0];
  EXPECT_EQ(ptr.Name, N({"_hap", "_tcp", "local"}));
  EXPECT_EQ(ptr.TTL, 4500u);
  // Data alone is not enough here: it ends in a pointer to offset 12 of the whole message, so the
  // name is read from msg at DataOffset.
  auto target = readName(msg, ptr.DataOffset);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->first, N({"Lamp", "_hap", "_tcp", "local"}));
  // The data starts at 45 and holds 7 bytes, 5 for Lamp and 2 for the pointer, so reading ends at
  // 52.
  EXPECT_EQ(target->second, ptr.DataOffset + ptr.Data.size()) << "ends past the pointer";

  const Record& srv = r->Answers[1];
  EXPECT_EQ(srv.Name, N({"Lamp", "_hap", "_tcp", "local"}));
  EXPECT_EQ(srv.Class, 0x8001);
  ASSERT_GE(srv.Data.size(), 7u);
  // The port follows priority and weight, 2 bytes each: 0x1f, 0x90 is 31 * 256 + 144 = 8080.
  EXPECT_EQ(srv.Data[4] << 8 | srv.Data[5], 8080);
  // The target name comes after the 6 fixed bytes, at 64 + 6 = 70.
  auto host = readName(msg, srv.DataOffset + 6);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->first, N({"host", "local"}));

  const Record& a = r->Additional[0];
  EXPECT_EQ(a.Name, N({"host", "local"}));
  EXPECT_EQ(a.Data, Bytes({192, 0, 2, 7}));
}

// Every record type the library writes survives Marshal and parseResponse.
TEST(Message, RoundTripsEveryRecordType) {
  // Priority 0, weight 0 and port 0x15a4 = 5540; the target name is appended below.
  std::vector<std::uint8_t> ptr_data, srv_data = {0, 0, 0, 0, 0x15, 0xa4};
  appendName(ptr_data, N({"Lamp", "_hap", "_tcp", "local"}));
  appendName(srv_data, N({"host", "local"}));
  Response in{.ID = 7,
              .Questions = {{N({"_hap", "_tcp", "local"}), kTypePTR, false}},
              .Answers = {{.Name = N({"_hap", "_tcp", "local"}), .Type = kTypePTR, .Class = 1, .TTL = 120,
                           .Data = ptr_data},
                          {.Name = N({"Lamp", "_hap", "_tcp", "local"}), .Type = kTypeSRV, .Class = 0x8001,
                           .TTL = 120, .Data = srv_data},
                          {.Name = N({"Lamp", "_hap", "_tcp", "local"}), .Type = kTypeTXT, .Class = 0x8001,
                           .TTL = 4500, .Data = Bytes({3, 'a', '=', '1', 0})}},
              .Additional = {Address(N({"host", "local"}), *IP::Parse("192.0.2.7")),
                             Address(N({"host", "local"}), *IP::Parse("2001:db8::7"))}};
  const auto wire = in.Marshal();
  // The header: ID 7, flags 0x8400, then 1 question, 3 answers, 0 authority and 2 additional
  // records.
  EXPECT_EQ(ToHex(std::vector<std::uint8_t>(wire.begin(), wire.begin() + 12)), "000784000001000300000002");
  auto out = parseResponse(wire);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->ID, in.ID);
  ASSERT_EQ(out->Questions.size(), 1u);
  EXPECT_EQ(out->Questions[0].Name, in.Questions[0].Name);
  // DataOffset is left out of the comparison: it is 0 in the records built here and a real
  // position in parsed ones. ASSERT_EQ leaves only the lambda, so lists of unequal length skip the
  // loop but not the rest of the test.
  auto same = [](const std::vector<Record>& a, const std::vector<Record>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(a[i].Name, b[i].Name);
      EXPECT_EQ(a[i].Type, b[i].Type);
      EXPECT_EQ(a[i].Class, b[i].Class);
      EXPECT_EQ(a[i].TTL, b[i].TTL);
      EXPECT_EQ(a[i].Data, b[i].Data);
    }
  };
  same(in.Answers, out->Answers);
  same(in.Additional, out->Additional);
  EXPECT_EQ(out->Additional[0].Type, kTypeA);
  EXPECT_EQ(out->Additional[1].Type, kTypeAAAA);
  // The names inside data read back at their offsets in the whole message.
  auto target = readName(wire, out->Answers[0].DataOffset);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->first, N({"Lamp", "_hap", "_tcp", "local"}));
}

TEST(Message, RecordWireForm) {
  Record r{.Name = N({"a", "local"}), .Type = kTypeA, .Class = 0x8001, .TTL = 120, .Data = Bytes({192, 0, 2, 1})};
  // The byte already there must survive, which shows that AppendTo adds to the buffer instead of
  // replacing it.
  std::vector<std::uint8_t> out = {0xee};
  r.AppendTo(out);
  EXPECT_EQ(ToHex(out), "ee0161056c6f63616c00000180010000007800" "04c0000201");
}

// Every structural fault gives the one malformed-message error.
TEST(Message, MalformedMessages) {
  // Each label is a length byte and one letter. 127 of them and the closing zero take 255 bytes,
  // the longest name allowed; 128 take 257.
  std::string labels127, labels128;
  for (int i = 0; i < 127; ++i) labels127 += "0161";
  labels128 = labels127 + "0161";
  const std::string an1 = "000084000000000100000000";  // response, one answer
  const std::string qd1 = "000084000001000000000000";  // response, one question
  struct Case {
    const char* name;
    std::string hex;
  };
  // Names start at offset 12, right after the header. c00c points at itself and c00e at 14, and
  // neither target lies below 12. The cut record header has 9 of its 10 bytes, and the record with
  // data past the end claims 5 bytes but has 4. With huge counts the first question already fails,
  // as no byte follows the header.
  const Case cases[] = {
      {"11-byte header", "0000840000000000000000"},
      {"response bit clear", "000000000000000000000000"},
      {"label past the end", an1 + "0561"},
      {"name without its end", an1 + "0161"},
      {"name missing", an1},
      {"pointer to itself", an1 + "c00c"},
      {"pointer forward", an1 + "c00e00"},
      {"pointer into the same name", an1 + "0161c00c"},
      {"pointer without second byte", an1 + "c0"},
      {"reserved label type 0x40", an1 + "4000"},
      {"reserved label type 0x80", an1 + "8000"},
      {"name of 257 bytes", an1 + labels128 + "00"},
      {"record header cut", an1 + "00000100010000007800"},
      {"record data past the end", an1 + "0000010001000000780005c0000201"},
      {"question cut", qd1 + "00000c00"},
      {"second record missing", "000084000000000200000000" "0000010001000000780004c0000201"},
      {"additional count too large", "000084000000000000000005"},
      {"huge counts", "0000840000ffffffffffffff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto msg = FromHex(c.hex);
    auto r = parseResponse(msg);
    ASSERT_FALSE(r);
    EXPECT_TRUE(platform::Is(r.error(), ErrMalformed));
    EXPECT_EQ(r.error().Text(), "mdns: malformed message");
  }
  // The longest name that fits (running length 255) reads.
  auto ok = parseResponse(FromHex(an1 + labels127 + "00" + "00010001000000780004c0000201"));
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->Answers[0].Name.labels.size(), 127u);
}

TEST(Message, PointerChainGoingBackIsFollowed) {
  // Name at 12 is "b.local"; at 21 "a" then a pointer to 12; at 25 a pointer
  // to 21: each pointer goes further back than the one before.
  const auto msg = FromHex("000084000000000000000000" "0162056c6f63616c00" "0161c00c" "c015");
  // The limit falls from 25 to 21 to 12, so both jumps pass.
  auto n = readName(msg, 25);
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_EQ(n->first, N({"a", "b", "local"}));
  // Just past the first pointer, at 25 + 2, however far the name went on elsewhere.
  EXPECT_EQ(n->second, 27u);
}

TEST(Message, ParseQuery) {
  const std::string q2 = "abcd00000002000000000000";  // query, ID 0xabcd, 2 questions
  const std::string hap = "045f686170045f746370056c6f63616c00";
  struct Case {
    const char* name;
    std::string hex;
    bool ok;
    bool is_query;
    std::vector<std::pair<std::uint16_t, bool>> questions;  // type, unicast
  };
  // hap takes 17 bytes, so the first question's type stands at offset 29. In the cut case the
  // message ends at 31, while type and class need it to reach 33. Class 8001 gives Internet with
  // the unicast flag; 00ff is any class without it.
  const Case cases[] = {
      {"two questions", q2 + hap + "000c0001" + hap + "00100001", true, true, {{12, false}, {16, false}}},
      {"second question of class Chaos is skipped", q2 + hap + "000c0001" + hap + "000c0003", true, true,
       {{12, false}}},
      {"unicast bit and any class stay", q2 + hap + "000c8001" + hap + "002100ff", true, true,
       {{12, true}, {33, false}}},
      {"response bit: not a query", "abcd84000001000000000000" + hap + "000c0001", true, false, {}},
      {"opcode 1: not a query", "abcd08000001000000000000" + hap + "000c0001", true, false, {}},
      {"11 bytes", "abcd000000010000000000", false, false, {}},
      {"question cut", q2 + hap + "000c", false, false, {}},
      {"count above the questions", q2 + hap + "000c0001", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto q = ParseQuery(FromHex(c.hex));
    // A message that is not a query still counts as read: ok is true and is_query false.
    ASSERT_EQ(q.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_TRUE(platform::Is(q.error(), ErrMalformed));
      continue;
    }
    EXPECT_EQ(q->ID, 0xabcd);
    EXPECT_EQ(q->IsQuery, c.is_query);
    ASSERT_EQ(q->Questions.size(), c.questions.size());
    for (std::size_t i = 0; i < c.questions.size(); ++i) {
      EXPECT_EQ(q->Questions[i].Name, N({"_hap", "_tcp", "local"}));
      EXPECT_EQ(q->Questions[i].Type, c.questions[i].first);
      EXPECT_EQ(q->Questions[i].Unicast, c.questions[i].second);
    }
  }
}

TEST(Message, QuestionWireFormNeverSetsUnicast) {
  std::vector<std::uint8_t> out;
  appendQuestion(out, Question{N({"x", "local"}), kTypeSRV, true});
  EXPECT_EQ(ToHex(out), "0178056c6f63616c0000210001");
}

// total is the wire size of the record and must be at least 13, as the unsigned subtraction would
// wrap below that.
Record Sized(std::size_t total, std::uint16_t type = kTypeTXT) {
  // Name "x" (3 bytes) + 10 bytes of fields + data.
  return Record{.Name = N({"x"}), .Type = type, .Class = 1, .TTL = 1,
                .Data = std::vector<std::uint8_t>(total - 13, 'a')};
}

TEST(Message, PacketsCutAnswersAndFitAdditional) {
  std::vector<std::uint8_t> probe;
  Sized(100).AppendTo(probe);
  ASSERT_EQ(probe.size(), 100u);

  // 40 answers of 100 bytes after a 50-byte question section.
  Question q50{N({std::string(44, 'q').c_str()}), kTypeANY, false};
  probe.clear();
  // A 44-letter label takes 45 bytes, the closing zero 1, type and class 4: 50 in all.
  appendQuestion(probe, q50);
  ASSERT_EQ(probe.size(), 50u);
  Response r{.ID = 9, .Questions = {q50}};
  for (int i = 0; i < 40; ++i) r.Answers.push_back(Sized(100));
  auto packets = r.Packets();
  // The first packet holds 13 answers in 12 + 50 + 1300 = 1362 bytes, the second 14 in 1412, and
  // the third the last 13.
  ASSERT_EQ(packets.size(), 3u);
  std::size_t answers = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(packets[i].size(), kMaxPacket);
    auto p = parseResponse(packets[i]);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->ID, 9);
    EXPECT_EQ(p->Questions.size(), i == 0 ? 1u : 0u) << "only the first packet has the question";
    answers += p->Answers.size();
  }
  EXPECT_EQ(answers, 40u);

  // A first answer of 1600 bytes goes alone into an oversized packet.
  Response big{.Answers = {Sized(1600), Sized(100)}};
  packets = big.Packets();
  // The 1600-byte answer is added although 12 + 1600 passes the limit, because the packet has no
  // answers yet; the second answer then starts a new one.
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_GT(packets[0].size(), kMaxPacket);
  EXPECT_EQ(parseResponse(packets[0])->Answers.size(), 1u);

  // An additional record that does not fit is left out; a smaller one after
  // it still goes into the last packet.
  Response add{.Answers = {Sized(1000)}, .Additional = {Sized(500, kTypeSRV), Sized(400, kTypeA)}};
  // Header and answer take 1012 bytes: adding 500 gives 1512, over 1452, while adding 400 gives
  // 1412.
  packets = add.Packets();
  ASSERT_EQ(packets.size(), 1u);
  auto p = parseResponse(packets[0]);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->Additional.size(), 1u);
  EXPECT_EQ(p->Additional[0].Type, kTypeA);

  // Nothing to send still makes one (empty) packet.
  EXPECT_EQ(Response{}.Packets().size(), 1u);
}

TEST(Message, AddressRecords) {
  struct Case {
    const char* ip;
    std::uint16_t type;
    std::vector<std::uint8_t> data;
  };
  // An IPv4 address in IPv6 form must give the same record data as the plain one, and the zone
  // %eth0 must leave no trace in the 16 bytes.
  const Case cases[] = {
      {"192.0.2.1", kTypeA, Bytes({0xc0, 0, 2, 1})},
      {"::ffff:192.0.2.1", kTypeA, Bytes({0xc0, 0, 2, 1})},
      {"fe80::1%eth0", kTypeAAAA, Bytes({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    Record r = Address(N({"h", "local"}), *IP::Parse(c.ip));
    EXPECT_EQ(r.Type, c.type);
    EXPECT_EQ(r.Data, c.data);
    EXPECT_EQ(r.Class, kClassINET);
    EXPECT_EQ(r.TTL, 120u);
  }
}

TEST(Name, EqualStringAndKey) {
  EXPECT_TRUE(N({"HAP", "tcp"}).Equal(N({"hap", "TCP"})));
  EXPECT_FALSE(N({"a", "b", "c"}).Equal(N({"a", "b", "c", "d"})));
  // Label boundaries count: the one label ab differs from the labels a and b.
  EXPECT_FALSE(N({"ab"}).Equal(N({"a", "b"})));
  EXPECT_TRUE(N({"ÄPFEL", "local"}).Equal(N({"äpfel", "local"}))) << "non-ASCII letters fold too";
  EXPECT_EQ(N({"_matter", "_tcp", "local"}).String(), "_matter._tcp.local.");
  // The length 10 is given because the key holds a zero byte between labels, where a plain C
  // string would end: 4 + 1 + 5.
  EXPECT_EQ(key(N({"Zeta", "LOCAL"})), std::string("zeta\0local", 10));
}

// Hostile input: every truncation and many random byte changes of valid
// messages must parse or fail with the malformed-message error, never crash
// or read out of bounds (the sanitizers watch).
TEST(Message, TruncationsAndByteFlips) {
  std::vector<std::vector<std::uint8_t>> seeds = {FromHex(kCompressed)};
  Response r{.ID = 1, .Questions = {{N({"_hap", "_tcp", "local"}), kTypePTR, false}}};
  r.Answers.push_back(Address(N({"h", "local"}), *IP::Parse("2001:db8::1")));
  seeds.push_back(r.Marshal());
  // A fixed seed gives the same byte changes on each run, so a failure can be repeated.
  std::mt19937 rng(20240611);
  auto check = [](const std::vector<std::uint8_t>& m) {
    auto a = parseResponse(m);
    if (!a) {
      EXPECT_TRUE(platform::Is(a.error(), ErrMalformed));
    }
    auto b = ParseQuery(m);
    if (!b) {
      EXPECT_TRUE(platform::Is(b.error(), ErrMalformed));
    }
    // These offsets also fall in the header and in the middle of labels, since readName must cope
    // with whatever start it is given.
    for (std::size_t off = 0; off < m.size(); off += 7) (void)readName(m, off);
  };
  for (const auto& seed : seeds) {
    for (std::size_t n = 0; n <= seed.size(); ++n) {
      check(std::vector<std::uint8_t>(seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(n)));
    }
    for (int i = 0; i < 3000; ++i) {
      auto m = seed;
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int f = 0; f < flips; ++f) m[rng() % m.size()] = static_cast<std::uint8_t>(rng());
      check(m);
    }
  }
}

}  // namespace
}  // namespace tandrel::mdns
