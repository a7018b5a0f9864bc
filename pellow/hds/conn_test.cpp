/*
 * Plays the controller against a real Server over loopback TCP, and tests the frame and payload
 * functions directly. A stream test goes through Prepare, which performs the setup write and
 * derives the keys, then Connect, then Greet, and after that exchanges messages through Peer. The
 * fixture supplies a fake clock, predictable salts, and queues that carry what the server's hooks
 * receive over to the test. Peer seals its frames with code written separately from the package,
 * so an error in the package's own sealing cannot cancel itself out.
 */
#include "pellow/hds/conn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "pellow/hds/recording.h"
#include "pellow/hds/testdata/queue.h"
#include "pellow/tlv8/tlv8.h"
#include "platform/hash.h"
#include "platform/hex.h"
#include "platform/json.h"
#include "platform/task.h"
#include "platform/testing/chunk_stream.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace pellow::hds {
namespace {

using namespace std::chrono_literals;

// Counts up from first, so different starting values give different salts and therefore different
// keys.
Bytes Salt(std::uint8_t first) {
  Bytes b(32);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return b;
}

// The keys as a controller derives them, written out apart from the
// package's own derivation.
Key ControllerKey(const Bytes& shared, const Bytes& salt, const char* info) {
  Key k;
  const std::string_view i(info);
  EXPECT_TRUE(platform::Hkdf(platform::Hash::kSha512, shared, salt,
                             std::span(reinterpret_cast<const std::uint8_t*>(i.data()), i.size()), k));
  return k;
}

// One frame as a controller seals it: any type byte, a 24-bit big-endian
// length, ChaCha20-Poly1305 under four zero bytes and the counter
// little-endian, the header as additional data.
Bytes ControllerSeal(const Key& key, std::uint64_t counter, const Bytes& payload, std::uint8_t type = 1) {
  // Four header bytes, the payload and the 16-byte tag.
  Bytes f(4 + payload.size() + 16);
  f[0] = type;
  f[1] = static_cast<std::uint8_t>(payload.size() >> 16);
  f[2] = static_cast<std::uint8_t>(payload.size() >> 8);
  f[3] = static_cast<std::uint8_t>(payload.size());
  std::array<std::uint8_t, 12> nonce{};
  // Counter 0x0102 puts 2 in nonce[4] and 1 in nonce[5].
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
  auto aead = secure::ChaCha20Poly1305::New(key);
  (*aead)->Seal(std::span(f).subspan(4), nonce, payload, std::span(f).first(4));
  return f;
}

Bytes Payload(const Dict& header, const Dict& body = {}) { return encode(header, &body).value(); }

Dict HelloHeader(std::int64_t id) { return {{"protocol", "control"}, {"request", "hello"}, {"id", id}}; }

Bytes Hello(std::int64_t id = 1) { return Payload(HelloHeader(id)); }

// A message body that makes the payload under header exactly n bytes long.
Dict Padding(const Dict& header, std::size_t n) {
  // The encoding adds bytes around the data, and their number can depend on the data's length, so
  // the size is corrected in rounds. If 20 bytes are added, n = 16384 first gives 16404, k drops
  // to 16364, and the next round hits n.
  std::size_t k = n;
  for (int i = 0; i < 4; ++i) {
    Dict b{{"d", Bytes(k)}};
    const std::size_t got = encode(header, &b).value().size();
    if (got == n) return b;
    k = k + n - got;
  }
  ADD_FAILURE() << "no padding for " << n;
  return {};
}

// The 8 bytes of v, little-endian, in hex.
std::string LE8(std::int64_t v) {
  Bytes b(8);
  // LE8(7) is "0700000000000000".
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
  return platform::HexEncode(b);
}

// The base64 text of a setup request.
std::string SetupRequest(int command, int transport, const Bytes& salt) {
  // Item 1 is the command, 2 the transport and 3 the controller's salt. The malformed setup cases
  // vary these one at a time.
  return platform::json::Base64(tlv8::Encode({tlv8::Byte(1, static_cast<std::uint8_t>(command)),
                                              tlv8::Byte(2, static_cast<std::uint8_t>(transport)),
                                              tlv8::Bytes(3, salt)}));
}

// A controller of the data stream over loopback.
struct Peer {
  std::unique_ptr<platform::net::Conn> nc;
  // Named from the controller's side: seal is the key the accessory opens with, and open the one
  // it seals with.
  Key seal{}, open{};
  std::uint64_t sent = 0, got = 0;
  std::uint8_t lastType = 0;
  Bytes lastPayload;

  platform::Result<void> SendPayload(const Bytes& payload, std::uint8_t type = 1) {
    // Each frame sent uses up one counter. A test that changes sent by hand puts the two ends out
    // of step.
    const Bytes f = ControllerSeal(seal, sent++, payload, type);
    auto r = nc->Write(platform::Context::Background(), f);
    if (!r) return platform::Fail(r.error());
    return {};
  }
  platform::Result<Message> Recv() {
    auto f = readFrameMax(platform::Context::Background(), *nc, kMaxPayload);
    if (!f) return platform::Fail(f.error());
    lastType = f->Header[0];
    auto p = f->open(open, got++);
    if (!p) return platform::Fail("peer: a frame failed to decrypt");
    // Kept undecoded so that Greet can compare the reply byte for byte.
    lastPayload = *p;
    return decode(*p);
  }
  // True once the server has closed its end.
  bool Ended() {
    std::uint8_t b;
    // Waits for a byte or the end of the stream. A byte that arrives, such as an unwanted hello
    // reply, makes the result false, so this also proves that nothing was sent before the close.
    auto r = nc->Read(platform::Context::Background(), std::span(&b, 1));
    return !r && platform::Is(r.error(), platform::ErrEOF);
  }
};

class StreamTest : public ::testing::Test {
 protected:
  // The hooks have to be in place before the first setup write, which is what opens the listener.
  void SetUp() override {
    srv.Clock = &clock;
    srv.Logf = log.Func();
    srv.Random = [this](std::span<std::uint8_t> out) -> platform::Result<void> {
      // The first salt starts at 0x80, the second at 0x81 and so on, so a test can predict the
      // accessory's salt.
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(0x80 + salts + i);
      ++salts;
      return {};
    };
    srv.Listen = [this]() -> platform::Result<std::unique_ptr<platform::net::Listener>> {
      // Counting the calls shows whether a listener was reused or opened anew.
      ++listens;
      return platform::net::ListenTCP(*platform::net::Addr::Parse("127.0.0.1:0"));
    };
    // Runs on the connection's task, so messages reach the test through a queue rather than plain
    // variables.
    srv.Handle = [this](const std::shared_ptr<Conn>& c, const Message& m) { handled.Push({c, m}); };
    srv.Closed = [this](const std::shared_ptr<Conn>& c) { closed.Push(c); };
  }

  platform::Result<hap::Input> Write(const hap::Value& v, const std::string& controller, const Bytes& shared) {
    // Calls the write hook of the setup characteristic directly, with the session a HAP server
    // would pass, so no HAP connection is needed.
    auto c = srv.Service()->Char("131");
    return c->OnWriteFrom(v, hap::Session{controller, shared});
  }

  // A controller whose session set up a stream, connected but not yet
  // greeted.
  Peer Prepare(const std::string& controller, const Bytes& shared, std::uint8_t saltFirst = 1) {
    const Bytes csalt = Salt(saltFirst);
    auto r = Write(SetupRequest(0, 0, csalt), controller, shared);
    EXPECT_TRUE(r) << r.error().Text();
    // The hook answers with raw TLV bytes, although the request was base64 text.
    const auto& raw = std::get<std::vector<std::uint8_t>>(r->Get());
    auto items = tlv8::Decode(raw).value();
    auto params = tlv8::DecodeNested(items, 2).value();
    const auto port = params.Get(1);
    EXPECT_EQ(port.size(), 2U);
    Peer p;
    p.nc = nullptr;
    // Controller's salt first, then the accessory's, as DeriveKeys joins them.
    Bytes salt = csalt;
    const auto as = items.Get(3);
    salt.insert(salt.end(), as.begin(), as.end());
    p.seal = ControllerKey(shared, salt, "HDS-Write-Encryption-Key");
    p.open = ControllerKey(shared, salt, "HDS-Read-Encryption-Key");
    // The port is little-endian: bytes 0x39 0x30 are 0x3039, port 12345. Each Prepare overwrites
    // lastPort, and Connect dials the latest one.
    lastPort = static_cast<std::uint16_t>(port[0] | (port[1] << 8));
    return p;
  }

  void Connect(Peer& p) {
    auto c = platform::net::DialTCP(platform::Context::Background(), "127.0.0.1", lastPort);
    ASSERT_TRUE(c) << c.error().Text();
    p.nc = std::move(*c);
  }

  void Greet(Peer& p, std::int64_t id = 1) {
    ASSERT_TRUE(p.SendPayload(Hello(id)));
    auto r = p.Recv();
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Protocol, "control");
    EXPECT_EQ(r->Type, kResponse);
    EXPECT_EQ(r->Topic, "hello");
    EXPECT_EQ(r->ID, id);
    EXPECT_EQ(r->Status, 0);
    EXPECT_TRUE(r->Body.empty());
    // The id and status take the 8-byte integer form.
    EXPECT_EQ(platform::HexEncode(p.lastPayload),
              "3d" "e4" "426964" "33" + LE8(id) + "4870726f746f636f6c" "47636f6e74726f6c" "48726573706f6e7365"
              "4568656c6c6f" "46737461747573" "330000000000000000" "e0");
  }

  struct Got {
    std::shared_ptr<Conn> c;
    Message m;
  };
  // Entry expiry and the hello deadline run on this clock, so they move only when a test advances
  // it.
  platform::testing::FakeClock clock;
  platform::testing::LogLines log;
  testing::Queue<Got> handled;
  testing::Queue<std::shared_ptr<Conn>> closed;
  std::atomic<int> listens{0};
  int salts = 0;
  std::uint16_t lastPort = 0;
  const Bytes sharedA = Bytes(32, 0xA1), sharedB = Bytes(32, 0xB2);
  Server srv;  // last: its tasks use the members above
};

TEST_F(StreamTest, HelloThenEventsAndRequestsReachHandle) {
  Peer p = Prepare("ctrl-A", sharedA);
  Connect(p);
  Greet(p, 7);
  EXPECT_EQ(p.lastType, 1);

  ASSERT_TRUE(p.SendPayload(Payload({{"protocol", "dataSend"}, {"event", "ack"}}, {{"streamId", 3}})));
  ASSERT_TRUE(p.SendPayload(Payload({{"protocol", "dataSend"}, {"response", "open"}, {"id", 1}, {"status", 0}})));
  ASSERT_TRUE(p.SendPayload(Payload({{"protocol", "dataSend"}, {"request", "open"}, {"id", 2}})));
  auto ev = handled.Pop();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->c->Controller, "ctrl-A");
  EXPECT_EQ(ev->m.Type, kEvent);
  EXPECT_EQ(ev->m.Topic, "ack");
  EXPECT_EQ(ev->m.Body, (Dict{{"streamId", std::int64_t{3}}}));
  auto req = handled.Pop();  // the response in between never reaches Handle
  ASSERT_TRUE(req);
  EXPECT_EQ(req->m.Type, kRequest);
  EXPECT_EQ(req->m.ID, 2);

  // The Conn handed to Handle can be kept and written to from another task, here the test's own.
  ASSERT_TRUE(ev->c->SendEvent("dataSend", "close", {{"streamId", 3}, {"reason", 0}}));
  auto back = p.Recv();
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->Type, kEvent);
  EXPECT_EQ(back->Topic, "close");
  EXPECT_EQ(back->Body, (Dict{{"streamId", std::int64_t{3}}, {"reason", std::int64_t{0}}}));

  (void)p.nc->Close();
  auto gone = closed.Pop();
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, ev->c);
  EXPECT_TRUE(ev->c->Done().Done());
  EXPECT_EQ(handled.Size(), 0U);
  // A controller that simply disconnects is no error and leaves no log line.
  EXPECT_EQ(log.All(), "");
}

TEST_F(StreamTest, FrameTypeIsNotExamined) {
  Peer p = Prepare("ctrl-A", sharedA);
  Connect(p);
  // The type byte is authenticated as part of the header but never compared with 1, so 0x07 opens
  // as long as both ends see the same byte.
  ASSERT_TRUE(p.SendPayload(Hello(), 0x07));
  auto r = p.Recv();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Topic, "hello");
}

TEST_F(StreamTest, LongFirstFrameEndsTheConnectionSilently) {
  Peer p = Prepare("ctrl-A", sharedA);
  Connect(p);
  // One byte over kMaxFirstPayload. No body follows, so the server has to give up on the length
  // alone.
  const std::uint8_t head[4] = {1, 0x00, 0x40, 0x01};  // 16385 bytes
  ASSERT_TRUE(p.nc->Write(platform::Context::Background(), head));
  EXPECT_TRUE(p.Ended());
  EXPECT_EQ(log.All(), "");
}

TEST_F(StreamTest, EachConnectionFindsTheEntryItsKeyOpens) {
  Peer a = Prepare("ctrl-A", sharedA, 1);
  const std::uint16_t port = lastPort;
  Peer b = Prepare("ctrl-B", sharedB, 2);
  EXPECT_EQ(lastPort, port);  // one listener for both
  // Connecting in the opposite order to the setups shows that an entry is found by trying its key,
  // not by its place in the queue.
  Connect(b);
  Greet(b);
  Connect(a);
  Greet(a);
  ASSERT_TRUE(b.SendPayload(Payload({{"protocol", "p"}, {"event", "from-b"}})));
  auto got = handled.Pop();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->c->Controller, "ctrl-B");
  ASSERT_TRUE(a.SendPayload(Payload({{"protocol", "p"}, {"event", "from-a"}})));
  got = handled.Pop();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->c->Controller, "ctrl-A");
  EXPECT_EQ(listens.load(), 1);
}

TEST_F(StreamTest, LargestFirstFrameIsAccepted) {
  Peer p = Prepare("ctrl-A", sharedA);
  Connect(p);
  // Exactly 16384 bytes, the first-frame limit. A hello with a filled message still counts as
  // hello.
  ASSERT_TRUE(p.SendPayload(Payload(HelloHeader(3), Padding(HelloHeader(3), kMaxFirstPayload))));
  auto r = p.Recv();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Topic, "hello");
}

TEST_F(StreamTest, FirstMessageMustBeTheHelloRequest) {
  // The frames are sealed with the right key, so the entry is found and only the content is wrong.
  // Bytes{0} announces an empty header, which cannot be decoded, and gets the same log line as a
  // wrong message.
  const struct {
    const char* name;
    Bytes payload;
  } cases[] = {
      {"an event", Payload({{"protocol", "control"}, {"event", "hello"}})},
      {"another protocol", Payload({{"protocol", "dataSend"}, {"request", "hello"}, {"id", 1}})},
      {"another topic", Payload({{"protocol", "control"}, {"request", "hi"}, {"id", 1}})},
      {"not a message", Bytes{0}},
  };
  std::string want;
  for (const auto& c : cases) {
    Peer p = Prepare("ctrl-A", sharedA);
    Connect(p);
    ASSERT_TRUE(p.SendPayload(c.payload));
    EXPECT_TRUE(p.Ended()) << c.name;
    // The log keeps the lines of earlier rows, so the expected text grows by one line per row.
    want += "hds: the first message wasn't hello\n";
    EXPECT_EQ(log.All(), want) << c.name;
  }
}

TEST_F(StreamTest, EntryServesOneConnection) {
  Peer p = Prepare("ctrl-A", sharedA);
  Connect(p);
  Greet(p);
  (void)Prepare("ctrl-B", sharedB, 2);  // so that a connection is expected
  // The same first frame again, on a second connection.
  Peer again;
  // The same key with a fresh counter produces the identical first frame, but the entry was used
  // up by the first connection.
  again.seal = p.seal;
  Connect(again);
  // The address at this end is the one the server logs as its peer's.
  const std::string local = again.nc->LocalAddr().String();
  ASSERT_TRUE(again.SendPayload(Hello()));
  EXPECT_TRUE(again.Ended());
  EXPECT_EQ(log.All(), "hds: " + local + ": a connection no session expects\n");
}

TEST_F(StreamTest, EntryLastsTenSecondsToTheTick) {
  Peer p = Prepare("ctrl-A", sharedA);
  // The limit is inclusive: at exactly 10 s the entry still counts, and one nanosecond later it
  // does not.
  clock.Advance(10s);
  EXPECT_TRUE(srv.expecting());
  Connect(p);
  Greet(p);
}

TEST_F(StreamTest, EntryThatExpiresWhileTheFirstFrameIsAwaitedIsNotMatched) {
  Peer p = Prepare("ctrl-A", sharedA);
  clock.Advance(5s);
  Connect(p);
  // The hello deadline's timer exists only once the server has let the connection in, so waiting
  // for it makes sure the clock does not move too early.
  ASSERT_TRUE(clock.WaitForTimers(1));  // past the first check, reading
  // The entry is now 10 s and 1 ns old. The deadline started at 5 s and runs until 15 s, so the
  // frame is still read but matches nothing.
  clock.Advance(5s + 1ns);              // the entry is over, the deadline is not
  const std::string local = p.nc->LocalAddr().String();
  ASSERT_TRUE(p.SendPayload(Hello()));
  EXPECT_TRUE(p.Ended());
  EXPECT_EQ(log.All(), "hds: " + local + ": a connection no session expects\n");
}

TEST_F(StreamTest, CloseDuringTheGreetingEndsTheConnection) {
  Peer p = Prepare("ctrl-A", sharedA);
  Connect(p);
  ASSERT_TRUE(clock.WaitForTimers(1));  // the connection is being served
  srv.Close();
  ASSERT_TRUE(p.SendPayload(Hello()));
  EXPECT_TRUE(p.Ended());  // no hello reply
  // Closed reports established connections only, and this one never finished its greeting.
  EXPECT_EQ(closed.Size(), 0U);
}

TEST_F(StreamTest, UnknownKeyIsLogged) {
  Peer p = Prepare("ctrl-A", sharedA);
  // One flipped bit gives a key that belongs to no entry, although an entry is still pending.
  p.seal[0] ^= 1;
  Connect(p);
  const std::string local = p.nc->LocalAddr().String();
  ASSERT_TRUE(p.SendPayload(Hello()));
  EXPECT_TRUE(p.Ended());
  EXPECT_EQ(log.All(), "hds: " + local + ": a connection no session expects\n");
}

TEST_F(StreamTest, EntryExpiresAfterTenSeconds) {
  Peer p = Prepare("ctrl-A", sharedA);
  EXPECT_TRUE(srv.expecting());
  clock.Advance(10s + 1ns);
  EXPECT_FALSE(srv.expecting());
  Connect(p);
  ASSERT_TRUE(p.SendPayload(Hello()));
  EXPECT_TRUE(p.Ended());
  // With nothing pending, the connection is dropped without a log line, unlike one that arrives
  // while some entry is waiting.
  EXPECT_EQ(log.All(), "");
}

TEST_F(StreamTest, FirstFrameMustComeWithinTenSeconds) {
  Peer p = Prepare("ctrl-A", sharedA);
  Connect(p);
  ASSERT_TRUE(clock.WaitForTimers(1));
  // The deadline counts from the moment the connection is served, and here no clock time has
  // passed since the setup.
  EXPECT_TRUE(clock.DueIn(10s));
  clock.Advance(10s);
  EXPECT_TRUE(p.Ended());
  EXPECT_EQ(log.All(), "");
}

TEST_F(StreamTest, BadFrameAfterHelloIsLogged) {
  Peer p = Prepare("ctrl-A", sharedA);
  Connect(p);
  Greet(p);
  // The hello used counter 0, so the server expects 1 next, while this frame is sealed with 2.
  ++p.sent;  // a counter the accessory does not expect
  ASSERT_TRUE(p.SendPayload(Payload({{"protocol", "p"}, {"event", "x"}})));
  // Taken before the log is compared, so that the connection has ended by then.
  ASSERT_TRUE(closed.Pop());
  // Read errors are logged under the package's prefix, whatever their own.
  EXPECT_EQ(log.All(), "hds: hds: a frame failed to decrypt\n");
}

TEST_F(StreamTest, MessageThatWouldDecodeTooLargeEndsTheConnection) {
  Peer p = Prepare("ctrl-A", sharedA);
  Connect(p);
  Greet(p);
  // 60 KB of key, then dictionaries of four bytes each that name it again,
  // each a copy of the key: 60 KB more for every four bytes.
  Bytes payload = Payload({{"protocol", "p"}, {"event", "x"}});
  payload.resize(payload.size() - 1);  // the empty message
  // The bytes 0x60 0xEA are the key's length in little-endian, 0xEA60 = 60000, and must agree with
  // the number of 'k' bytes inserted next.
  payload.insert(payload.end(), {0xE1, 0x62, 0x60, 0xEA});
  payload.insert(payload.end(), 60000, 'k');
  payload.push_back(0xDF);
  // These 400 bytes would expand to 100 copies of the key, 6,000,000 bytes. The decoder has to
  // stop by counting key bytes, as the payload itself is far below kMaxPayload.
  for (int i = 0; i < 100; ++i) payload.insert(payload.end(), {0xEF, 0xA0, 0x08, 0x03});
  payload.push_back(0x03);
  ASSERT_TRUE(p.SendPayload(payload));
  ASSERT_TRUE(closed.Pop());
  EXPECT_EQ(handled.Size(), 0U);
  EXPECT_EQ(log.All(), "hds: message: hds: dictionary keys too long\n");
}

TEST_F(StreamTest, MalformedSetupIsInvalidAndOpensNothing) {
  // Each row breaks one thing and leaves the rest valid. In "long command" the value 0x100 has a
  // low byte of 0, which is the valid command, so code that looked at that byte alone would accept
  // it.
  const struct {
    const char* name;
    hap::Value v;
    Bytes shared;
  } cases[] = {
      {"salt of 31", SetupRequest(0, 0, Bytes(31, 1)), sharedA},
      {"salt of 33", SetupRequest(0, 0, Bytes(33, 1)), sharedA},
      {"command 1", SetupRequest(1, 0, Salt(1)), sharedA},
      {"transport 1", SetupRequest(0, 1, Salt(1)), sharedA},
      {"no command", platform::json::Base64(tlv8::Encode({tlv8::Byte(2, 0), tlv8::Bytes(3, Salt(1))})), sharedA},
      {"long command",
       platform::json::Base64(tlv8::Encode({tlv8::Uint(1, 0x100), tlv8::Byte(2, 0), tlv8::Bytes(3, Salt(1))})),
       sharedA},
      {"not base64", std::string("AQEA*"), sharedA},
      {"truncated TLV", platform::json::Base64(Bytes{1, 5, 0}), sharedA},
      {"not text", std::int64_t{5}, sharedA},
      {"no shared secret", SetupRequest(0, 0, Salt(1)), Bytes{}},
  };
  for (const auto& c : cases) {
    auto r = Write(c.v, "ctrl-A", c.shared);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(hap::toStatus(r.error()).Code, hap::kInvalidValue) << c.name;
  }
  // Checked after all rows: a refused setup neither opens a listener nor leaves an entry that
  // would let a connection in.
  EXPECT_EQ(listens.load(), 0);
  EXPECT_FALSE(srv.expecting());
}

TEST_F(StreamTest, SetupPassesOnTheSaltAndListenerErrors) {
  // Kept so that the fixture's working listener can be put back for the last part.
  const auto listen = srv.Listen;
  srv.Random = [](std::span<std::uint8_t>) -> platform::Result<void> { return platform::Fail("random: no entropy"); };
  auto r = Write(SetupRequest(0, 0, Salt(1)), "ctrl-A", sharedA);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "random: no entropy");
  // The salt is drawn before the listener is opened, so a failing generator opens no port.
  EXPECT_EQ(listens.load(), 0);
  srv.Random = nullptr;
  srv.Listen = []() -> platform::Result<std::unique_ptr<platform::net::Listener>> {
    return platform::Fail("listen: no port");
  };
  r = Write(SetupRequest(0, 0, Salt(1)), "ctrl-A", sharedA);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "listen: no port");
  // A setup that failed at the listener leaves no entry behind.
  EXPECT_FALSE(srv.expecting());
  // A port nobody would accept on is never handed out.
  srv.Listen = listen;
  // The listener opens this time, but the task that would accept on it cannot start. The setup
  // must fail as a whole and drop its entry.
  platform::testing::FailTaskStarts(1, "hds accept");
  r = Write(SetupRequest(0, 0, Salt(1)), "ctrl-A", sharedA);
  platform::testing::FailTaskStarts(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "hds: no task to accept the connection");
  EXPECT_FALSE(srv.expecting());
  // After three failed setups the same server still prepares and greets a connection.
  Peer p = Prepare("ctrl-A", sharedA);
  Connect(p);
  Greet(p);
}

TEST_F(StreamTest, SetupResponseLayout) {
  auto r = Write(SetupRequest(0, 0, Salt(1)), "ctrl-A", sharedA);
  ASSERT_TRUE(r) << r.error().Text();
  const auto& raw = std::get<std::vector<std::uint8_t>>(r->Get());
  // Nine bytes up to the end of the port, two for the salt's item head and 32 for the salt.
  ASSERT_EQ(raw.size(), 9U + 2 + 32);
  const int port = raw[7] | (raw[8] << 8);
  EXPECT_NE(port, 0);
  Bytes want = {0x01, 0x01, 0x00, 0x02, 0x04, 0x01, 0x02, raw[7], raw[8], 0x03, 0x20};
  // The first salt the fixture's Random hands out.
  const Bytes salt = Salt(0x80);
  want.insert(want.end(), salt.begin(), salt.end());
  EXPECT_EQ(raw, want);
}

TEST_F(StreamTest, CloseThenPrepareOpensANewListener) {
  Peer p = Prepare("ctrl-A", sharedA);
  Connect(p);
  Greet(p);
  // Ends the established connection as well as the listener, so Closed fires and the peer sees the
  // end.
  srv.Close();
  ASSERT_TRUE(closed.Pop());
  EXPECT_TRUE(p.Ended());
  Peer q = Prepare("ctrl-A", sharedA, 9);
  // The first listener is gone, so the second setup has to open another one.
  EXPECT_EQ(listens.load(), 2);
  Connect(q);
  Greet(q);
}

TEST_F(StreamTest, ServiceLayout) {
  auto s = srv.Service();
  // The service is made once. Write relies on this, since it asks for it again on each call.
  EXPECT_EQ(s, srv.Service());
  EXPECT_EQ(s->Type, "129");
  ASSERT_EQ(s->Chars.size(), 3U);
  EXPECT_EQ(s->Chars[0]->Type, "130");
  EXPECT_EQ(s->Chars[0]->Format, "tlv8");
  EXPECT_EQ(s->Chars[0]->Perms, (std::vector<std::string>{"pr"}));
  EXPECT_EQ(s->Chars[0]->Value(), hap::Value(std::string("AQMBAQA=")));
  EXPECT_EQ(s->Chars[1]->Type, "131");
  EXPECT_EQ(s->Chars[1]->Perms, (std::vector<std::string>{"pr", "pw", "wr"}));
  EXPECT_TRUE(s->Chars[1]->OnWriteFrom);
  EXPECT_EQ(s->Chars[2]->Type, "37");
  EXPECT_EQ(s->Chars[2]->Value(), hap::Value(std::string("1.0")));
}

TEST_F(StreamTest, RecordingOverTheStream) {
  Recording rec;
  rec.Clock = &clock;
  rec.Record = [](const platform::Context& ctx, const SendFunc& send) -> platform::Result<void> {
    if (auto r = send({Bytes{1}}); !r) return r;
    if (auto r = send({Bytes{2}, true}); !r) return r;
    // Keeps the recording open after its two fragments until its context ends, so the test decides
    // when it stops.
    ctx.Wait();
    return {};
  };
  srv.Handle = [&rec](const std::shared_ptr<Conn>& c, const Message& m) { (void)rec.Handle(c, m); };
  Peer p = Prepare("ctrl-A", sharedA);
  Connect(p);
  Greet(p);
  ASSERT_TRUE(p.SendPayload(Payload({{"protocol", "dataSend"}, {"request", "open"}, {"id", 9}},
                                    {{"streamId", 1}, {"target", "controller"}, {"type", "ipcamera.recording"}})));
  auto r = p.Recv();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Type, kResponse);
  EXPECT_EQ(r->ID, 9);
  EXPECT_EQ(r->Status, 0);
  // The first fragment sent is labelled as the initialization and the next as media, in that
  // order.
  for (const char* type : {"mediaInitialization", "mediaFragment"}) {
    auto d = p.Recv();
    ASSERT_TRUE(d) << d.error().Text();
    EXPECT_EQ(d->Topic, "data");
    const auto& packet = *d->Body.at("packets").If<List>()->at(0).If<Dict>();
    EXPECT_EQ(*packet.at("metadata").If<Dict>()->at("dataType").If<std::string>(), type);
  }
  ASSERT_TRUE(p.SendPayload(Payload({{"protocol", "dataSend"}, {"event", "close"}}, {{"streamId", 1}, {"reason", 0}})));
  (void)p.nc->Close();
  ASSERT_TRUE(closed.Pop());
  // The handler holds rec by reference and srv outlives this function, so the connection and the
  // listener are ended before rec is destroyed.
  srv.Close();
}

TEST(Frame, TooLongFailsBeforeTheBody) {
  // 0x100000 is one more than kMaxPayload. If the reader tried for the body first, it would report
  // the end of the stream instead of the length.
  platform::testing::ChunkStream s({1, 0x10, 0x00, 0x00}, 64);  // 1048576 bytes, none sent
  auto f = readFrameMax(platform::Context::Background(), s, kMaxPayload);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Text(), "hds: a 1048576-byte frame");
}

TEST(Frame, SealLayout) {
  Key k{};
  k[0] = 9;
  const Bytes payload = {1, 2, 3};
  // Two separate implementations must agree on every byte: header, ciphertext and tag.
  EXPECT_EQ(Seal(k, 5, payload), ControllerSeal(k, 5, payload));
  Frame f;
  const Bytes sealed = Seal(k, 5, payload);
  std::copy_n(sealed.begin(), 4, f.Header.begin());
  f.Sealed.assign(sealed.begin() + 4, sealed.end());
  EXPECT_EQ(f.open(k, 5), payload);
  // The counter is part of the nonce, so the right key with the wrong counter opens nothing.
  EXPECT_FALSE(f.open(k, 4));
}

TEST(Frame, LimitIsTheLargestAccepted) {
  for (const std::size_t max : {kMaxFirstPayload, kMaxPayload}) {
    Bytes b(4 + max + 16);
    b[0] = 1;
    b[1] = static_cast<std::uint8_t>(max >> 16);
    b[2] = static_cast<std::uint8_t>(max >> 8);
    b[3] = static_cast<std::uint8_t>(max);
    platform::testing::ChunkStream s(b, b.size());
    auto f = readFrameMax(platform::Context::Background(), s, max);
    ASSERT_TRUE(f) << max << ": " << f.error().Text();
    // The limit applies to the payload; the tag comes on top of it.
    EXPECT_EQ(f->Sealed.size(), max + 16);
  }
}

// Takes every write.
class Sink final : public platform::Stream {
 public:
  platform::Result<std::size_t> Read(const platform::Context&, std::span<std::uint8_t>) override {
    return platform::Fail(platform::ErrEOF);
  }
  platform::Result<std::size_t> Write(const platform::Context&, std::span<const std::uint8_t> d) override {
    Out.insert(Out.end(), d.begin(), d.end());
    // Reports the whole span as written, so one write delivers one complete frame.
    return d.size();
  }
  platform::Result<void> Close() override { return {}; }
  Bytes Out;
};

TEST(Payload, LargestMessageIsSent) {
  const Dict header{{"protocol", "p"}, {"event", "e"}};
  auto s = std::make_shared<Sink>();
  Conn c("ctrl", s, Key{}, Key{});
  ASSERT_TRUE(c.write(header, Padding(header, kMaxPayload)));
  // 4 + 1048575 + 16 = 1048595 bytes. The refused message below must add nothing to this.
  EXPECT_EQ(s->Out.size(), 4 + kMaxPayload + 16);
  auto w = c.write(header, Padding(header, kMaxPayload + 1));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "hds: message too long");
}

TEST(Payload, Decode) {
  // Builds a payload from any two values, which encode cannot do because it takes only
  // dictionaries. The header must stay below 256 bytes to fit its length byte.
  const auto raw = [](const Value& h, const Value& b) {
    Bytes hb = appendValue({}, h).value();
    Bytes p = {static_cast<std::uint8_t>(hb.size())};
    p.insert(p.end(), hb.begin(), hb.end());
    return appendValue(std::move(p), b).value();
  };
  // Both event and request: an event.
  auto m = decode(Payload({{"protocol", "x"}, {"event", "e"}, {"request", "r"}, {"id", 4}}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Type, kEvent);
  EXPECT_EQ(m->Topic, "e");
  EXPECT_EQ(m->ID, 4);
  // A none event gives way to the request; status is read for responses only.
  m = decode(Payload({{"event", nullptr}, {"request", "r"}, {"status", 3}}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Type, kRequest);
  EXPECT_EQ(m->Status, 0);
  // Each field has the wrong type except status. A topic that is a number still makes this a
  // response, but its text stays empty.
  m = decode(Payload({{"response", 5}, {"status", -2}, {"id", "x"}, {"protocol", 1}}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Type, kResponse);
  EXPECT_EQ(m->Topic, "");
  EXPECT_EQ(m->Status, -2);
  EXPECT_EQ(m->ID, 0);
  EXPECT_EQ(m->Protocol, "");

  // In {3, 0xE0, 0xE0} the header wants three bytes and two are left. {1, 0xE0} passes that check
  // with nothing after the header, so the error comes from the message instead and carries its
  // prefix.
  const struct {
    Bytes payload;
    std::string text;
  } bad[] = {
      {{}, "hds: payload cut short"},
      {{3, 0xE0, 0xE0}, "hds: payload cut short"},
      {{1, 0xE1, 0xE0}, "header: hds: value cut short"},
      {{1, 0xE0, 0x34}, "message: hds: unknown tag 0x34"},
      {{1, 0xE0}, "message: hds: value cut short"},
      {raw(List{}, Dict{}), "hds: header or message isn't a dictionary"},
      {raw(Dict{{"event", "e"}}, 5), "hds: header or message isn't a dictionary"},
      {raw(Dict{{"protocol", "p"}, {"id", 1}}, Dict{}), "hds: header without a topic"},
  };
  for (const auto& c : bad) {
    auto r = decode(c.payload);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().Text(), c.text);
  }
  // The added "header: " context must not hide the cause from callers that test for it.
  EXPECT_TRUE(platform::Is(decode(Bytes{1, 0xE1, 0xE0}).error(), ErrCutShort));
}

TEST(Payload, Limits) {
  // A one-entry header with a text of n bytes takes n + 5 bytes.
  auto e = encode({{"k", std::string(251, 'x')}}, nullptr);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Text(), "hds: header too long");
  auto ok = encode({{"k", std::string(250, 'x')}}, nullptr);
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)[0], 255);
  // With no message given, the payload ends in an empty dictionary.
  EXPECT_EQ(ok->back(), 0xE0);

  auto s = std::make_shared<platform::testing::ChunkStream>(Bytes{}, 1);
  Conn c("ctrl", s, Key{}, Key{});
  // The data alone is as long as the limit, so the header and the key around it push the payload
  // over.
  auto w = c.write({{"protocol", "p"}, {"event", "e"}}, {{"d", Bytes(kMaxPayload, 0)}});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "hds: message too long");
  // Refusing a message that is too long does not close the connection; a failed send does.
  EXPECT_FALSE(c.Done().Done());
}

}  // namespace
}  // namespace pellow::hds
