/*
 * Checks the broadcast key, the parsing of single datagrams and a complete listen. The parsing
 * cases need no network: each hands bytes to ParseBroadcast and compares the record or the error
 * text. The listen runs findTuya in a private network, sends it announcements from the peer side
 * and ends the wait by moving a fake clock. A condition variable signalled from the Heard callback
 * tells the test when the expected announcements have arrived.
 */
#include "internal/drivers/tuya/discover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "internal/drivers/tuya/testing/fake_device.h"
#include "platform/hex.h"
#include "platform/net/testnet.h"
#include "platform/net/udp.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::tuya {
namespace {

using testing::announcementJSON;
using testing::framedAnnouncement;

// A seed made up for the tests; its key from printf 'test seed' | openssl dgst -md5.
constexpr const char* kSeed = "test seed";

Bytes discoverText(std::string_view t) { return Bytes(t.begin(), t.end()); }

TEST(TuyaBroadcast, Key) {
  EXPECT_EQ(platform::HexEncode(*broadcastKey(kSeed)), "c5f7fae2d011caef6894dd81dd40364a");
  EXPECT_FALSE(broadcastKey(""));
}

TEST(TuyaBroadcast, Parse) {
  const Bytes key = *broadcastKey(kSeed);
  const std::string json = announcementJSON("bf01", "192.0.2.30", "3.4");
  Bytes padded = discoverText(json);
  // Five zero bytes after the JSON, which ParseBroadcast must strip before it parses the text.
  padded.resize(padded.size() + 5, 0);
  Bytes badCRC = framedAnnouncement(json, key);
  // One flipped bit near the end of the frame is enough to make the CRC check fail.
  badCRC[badCRC.size() - 6] ^= 1;
  // A frame whose body is the JSON itself, not encrypted.
  const Bytes plainFramed = testing::plainReply(0, 19, 0, json);
  struct Case {
    const char* name;
    Bytes datagram;
    // A view, not a copy: key above must outlive the table.
    std::span<const std::uint8_t> key;
    const char* want;  // an error's text; nullptr: bf01 at 192.0.2.30
  } cases[] = {
      {"plain JSON padded with zeros", padded, {}, nullptr},
      {"framed and encrypted", framedAnnouncement(json, key), key, nullptr},
      {"framed, JSON in the clear", plainFramed, {}, nullptr},
      {"framed without the seed", framedAnnouncement(json, key), {},
       "tuya: encrypted announcement, and no broadcast key seed is set"},
      {"framed under another key", framedAnnouncement(json, *broadcastKey("other")), key, "tuya: bad length or padding"},
      {"bad CRC", badCRC, key, "tuya: frame CRC mismatch"},
      {"newer generation", *platform::HexDecode("000066990000"), key, "tuya: unsupported protocol version"},
      {"no device id", discoverText(R"({"ip":"192.0.2.30"})"), {}, "tuya: broadcast without a device id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseBroadcast(c.datagram, c.key);
    // A case with an error text ends here; the rest must all yield the same record, whichever form
    // the datagram had.
    if (c.want != nullptr) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.want);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->GwID, "bf01");
    EXPECT_EQ(got->IP, "192.0.2.30");
    EXPECT_EQ(got->Version, "3.4");
    EXPECT_EQ(got->Active, 2);
    EXPECT_TRUE(got->Encrypt);
  }
  // Only the prefix is compared, since the rest is the JSON parser's own wording.
  auto notJSON = ParseBroadcast(discoverText("hello"), {});
  ASSERT_FALSE(notJSON);
  EXPECT_TRUE(notJSON.error().Text().starts_with("tuya: broadcast: ")) << notJSON.error().Text();
  // The CRC error comes through as errCRC itself, so callers can match it with Is and needn't
  // compare text.
  EXPECT_TRUE(platform::Is(ParseBroadcast(badCRC, key).error(), errCRC));
}

// Listening runs in a private network namespace on the real ports; the
// announcements come from the other side of its veth pair.
TEST(TuyaBroadcast, FindTuyaHearsBothPortsForTheWholeWait) {
  auto net = platform::net::TestNetwork::Make();
  // Where the private network can't be made, the test is skipped and not failed.
  if (!net) GTEST_SKIP() << net.error().Text();
  const Bytes key = *broadcastKey(kSeed);
  const auto me = (*net)->Address4(platform::net::TestNetwork::kA);
  const auto peer = (*net)->Address4(platform::net::TestNetwork::kB);

  struct Case {
    const char* name;
    std::string seed;
    bool busy6666, busy6667;
    // Three valid announcements are sent, one to 6667 and two to 6666, plus one junk datagram.
    // Without the seed the framed one is sealed, leaving 2; with 6666 taken only the one to 6667
    // is heard, leaving 1.
    std::size_t heard;  // announcements heard of the three sent
    int sealed;
    // Part of the expected error's text; nullptr means the listen succeeds.
    const char* err;
  } cases[] = {
      {"both ports, with the seed", kSeed, false, false, 3, 0, nullptr},
      {"without the seed", "", false, false, 2, 1, nullptr},
      {"6666 taken", kSeed, true, false, 1, 0, nullptr},
      {"both taken: the last port's error", kSeed, true, true, 0, 0, "0.0.0.0:6667"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (*net)->Run(platform::net::TestNetwork::kA, [&] {
      // Holds the busy ports open until the end of the case, so findTuya can't bind them.
      std::vector<std::unique_ptr<platform::net::UDPConn>> squatters;
      for (auto [busy, port] : {std::pair{c.busy6666, 6666}, std::pair{c.busy6667, 6667}}) {
        if (!busy) continue;
        auto s = platform::net::UDPConn::Listen({platform::net::IP::V4Any(), static_cast<std::uint16_t>(port)});
        ASSERT_TRUE(s);
        squatters.push_back(std::move(*s));
      }
      platform::testing::FakeClock fc;
      std::mutex mu;
      std::condition_variable cv;
      std::size_t count = 0;
      platform::Result<heard> got;
      std::atomic<bool> done{false};
      {
        platform::TaskGroup g;
        (void)g.Go("find", [&] {
          // The lock is needed because the callback runs on the readers' tasks while the test
          // waits on count.
          got = findTuya(platform::Context::Background(), {.Seed = c.seed, .Clock = &fc, .Heard = [&](const Broadcast&) {
                                                             std::lock_guard lk(mu);
                                                             ++count;
                                                             cv.notify_all();
                                                           }});
          done = true;
        });
        // With both ports taken findTuya returns before it sets a timer, so waiting for one would
        // be pointless.
        if (c.err == nullptr) {
          // findTuya sets its timer only after opening its ports, so once the timer exists nothing
          // sent below can arrive too early.
          ASSERT_TRUE(fc.WaitForTimers(1));
          (*net)->Run(platform::net::TestNetwork::kB, [&] {
            // Bound to the peer's address on any free port, which makes that address the sender
            // findTuya sees.
            auto s = platform::net::UDPConn::Listen({peer, 0});
            ASSERT_TRUE(s);
            const auto ctx = platform::Context::Background();
            // Plain JSON without "ip" to 6667; framed to 6666, before and after the rest.
            (void)(*s)->WriteTo(ctx, discoverText(announcementJSON("bf01", "", "3.3")), {me, 6667});
            (void)(*s)->WriteTo(ctx, framedAnnouncement(announcementJSON("bf02", "192.0.2.99", ""), key), {me, 6666});
            (void)(*s)->WriteTo(ctx, discoverText("junk"), {me, 6667});
            (void)(*s)->WriteTo(ctx, discoverText(announcementJSON("bf01", "", "3.3")), {me, 6666});
          });
          // Wait on what was heard, then see that the listen still waits
          // for its clock.
          std::unique_lock lk(mu);
          // EXPECT, not ASSERT: the listen must still be let go below.
          EXPECT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return count == c.heard; }));
          // Everything expected has been heard, yet the call has not returned: it ends by time,
          // not by count.
          EXPECT_FALSE(done.load());
          // Seven seconds is the default Wait, which this test leaves as it is. The lock is
          // released at the end of this block, before the group waits, so a late callback can
          // still finish.
          fc.Advance(std::chrono::seconds(7));
        }
      }
      if (c.err != nullptr) {
        ASSERT_FALSE(got);
        EXPECT_NE(got.error().Text().find(c.err), std::string::npos) << got.error().Text();
        // Leaves only the function passed to Run; the loop goes on with the next case.
        return;
      }
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->Found.size(), c.heard);
      // The framed datagram goes to 6666 ahead of the last plain one, and a single reader serves
      // that port, so it is counted before the plain one is heard.
      EXPECT_EQ(got->Sealed, c.sealed);
      for (const Broadcast& b : got->Found) {
        SCOPED_TRACE(b.GwID);
        // bf01 announces no address and gets the sender's, while bf02 keeps the one it states,
        // though the same peer sent both.
        EXPECT_EQ(b.IP, b.GwID == "bf01" ? peer.String() : "192.0.2.99");
      }
    });
  }
}

}  // namespace
}  // namespace brivanta::drivers::tuya
