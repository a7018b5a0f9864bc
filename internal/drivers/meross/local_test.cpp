/*
 * Checks the signed message byte for byte, the two switching payloads, the decoding of a plug's
 * state and the mapping of refusals to errors. The requests go through a Client wired to a
 * fakePlug, with time and random bytes fixed so that bodies can be compared as text. DecodeState
 * calls the decoder directly; Refusals goes through Client::State, so it also covers the prefixes
 * added on the way.
 */
#include "internal/drivers/meross/local.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/drivers/meross/cloud.h"
#include "internal/drivers/meross/fake_meross_test.h"
#include "platform/json.h"
#include "platform/testing/shell.h"

namespace brivanta::drivers::meross {
namespace {

using testing::fakePlug;

// A client that holds the fake's own key, so its signatures are accepted. HTTP is a bare pointer
// taken from f, so f has to stay alive while the client is in use.
Client clientOf(const fakePlug& f) {
  Client c;
  c.Addr = testing::kPlugIP;
  c.Key = f.Key;
  c.HTTP = f.HTTP();
  // 999 ms past the second, so rounding up would give 1700000001 and fail the comparison with
  // 1700000000.
  c.Now = [] { return platform::Clock::WallTime(std::chrono::milliseconds(1700000000999)); };
  c.Rand = [](std::span<std::uint8_t> b) -> platform::Result<void> {
    // Sixteen equal bytes read "ab" sixteen times in hex, the text that SignedMessage hashes for
    // its message ID.
    for (auto& x : b) x = 0xab;
    return {};
  };
  return c;
}

TEST(MerossLocal, SignedMessage) {
  // The signature by the machine's openssl: md5 of ID, key and seconds.
  auto ran = platform::testing::Run("printf '%s' 'abcdefk-ey1700000000' | openssl md5 -r");
  ASSERT_EQ(ran.status, 0);
  // With -r the digest comes first on the line, so its 32 hex digits are the first 32 characters.
  // printf adds no newline, which would change the hash.
  EXPECT_EQ(Sign("abcdef", "k-ey", 1700000000), ran.out.substr(0, 32));

  fakePlug f;
  Client c = clientOf(f);
  ASSERT_TRUE(c.Set(platform::Context::Background(), 2, true, false));
  const auto reqs = f.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/config");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  // The message ID is the MD5 of the 16 random bytes in hex.
  const std::string messageID = md5hex("abababababababababababababababab");
  // Compared as one text, so the order of the fields counts, and the signature must be made from
  // the same second the header shows.
  const std::string want = R"({"header":{"from":"http://192.0.2.10/config","messageId":")" + messageID +
                           R"(","method":"SET","namespace":"Appliance.Control.ToggleX","payloadVersion":1,"sign":")" +
                           Sign(messageID, f.Key, 1700000000) +
                           R"(","timestamp":1700000000,"triggerSrc":"iOSLocal"},)"
                           R"("payload":{"togglex":{"channel":2,"onoff":1}}})";
  EXPECT_EQ(reqs[0].body, want);
}

TEST(MerossLocal, SwitchingPayloads) {
  fakePlug f;
  Client c = clientOf(f);
  ASSERT_TRUE(c.Set(platform::Context::Background(), 3, false, false));
  // Channel 1 is passed here but must not appear in the message.
  ASSERT_TRUE(c.Set(platform::Context::Background(), 1, true, true));  // legacy: no channel
  const auto sets = f.Sets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0], (std::pair<std::string, std::string>{"Appliance.Control.ToggleX",
                                                          R"({"togglex":{"channel":3,"onoff":0}})"}));
  EXPECT_EQ(sets[1],
            (std::pair<std::string, std::string>{"Appliance.Control.Toggle", R"({"toggle":{"onoff":1}})"}));
}

// Each case is the content of "all". An expected error is matched by its beginning, so the
// decoder's own wording after "json: " or "meross: togglex: " is left open.
TEST(MerossLocal, DecodeState) {
  struct Case {
    const char* name;
    const char* all;
    const char* err;  // "" for success
    bool legacy;
    std::map<std::int64_t, bool> on;
  };
  // Entries 0 and 3 are used again by index after the loop, so a new case belongs at the end.
  const Case cases[] = {
      {"a strip of five",
       R"({"system":{"hardware":{"uuid":"U","type":"mss425f"},"firmware":{"version":"2.1"}},
           "digest":{"togglex":[{"channel":0,"onoff":1},{"channel":1,"onoff":0},{"channel":2,"onoff":1},
                                {"channel":3,"onoff":0},{"channel":4,"onoff":1}]}})",
       "", false, {{0, true}, {1, false}, {2, true}, {3, false}, {4, true}}},
      {"a later entry wins", R"({"system":{"hardware":{"uuid":"U"}},
           "digest":{"togglex":[{"channel":0,"onoff":1},{"channel":0,"onoff":0}]}})",
       "", false, {{0, false}}},
      {"togglex one object", R"({"system":{"hardware":{"uuid":"U"}},"digest":{"togglex":{"channel":0,"onoff":1}}})",
       "", false, {{0, true}}},
      {"legacy from control", R"({"system":{"hardware":{"uuid":"U"}},"digest":{"togglex":null},
           "control":{"toggle":{"onoff":1}}})",
       "", true, {{0, true}}},
      {"legacy from digest first", R"({"system":{"hardware":{"uuid":"U"}},"digest":{"toggle":{"onoff":0}},
           "control":{"toggle":{"onoff":1}}})",
       "", true, {{0, false}}},
      {"no switch at all", R"({"system":{"hardware":{"uuid":"U"}},"digest":{}})",
       "meross: the plug reports no switch", false, {}},
      {"no device ID", R"({"digest":{"togglex":[]}})", "meross: no device ID in the plug's answer", false, {}},
      {"togglex a text", R"({"system":{"hardware":{"uuid":"U"}},"digest":{"togglex":"on"}})", "meross: togglex: ",
       false, {}},
      {"togglex a list of texts", R"({"system":{"hardware":{"uuid":"U"}},"digest":{"togglex":["on"]}})",
       "meross: togglex: ", false, {}},
      {"uuid a number", R"({"system":{"hardware":{"uuid":5}}})", "json: ", false, {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Adds the outer "all" object that the cases leave out.
    auto st = decodeState(std::string(R"({"all":)") + tc.all + "}");
    if (*tc.err != '\0') {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().Text().starts_with(tc.err)) << st.error().Text();
      // A refused payload has no state to look at.
      continue;
    }
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(st->UUID, "U");
    EXPECT_EQ(st->Legacy, tc.legacy);
    EXPECT_EQ(st->On, tc.on);
  }
  // The loop does not compare type and firmware; only the first case carries both.
  auto st = decodeState(std::string(R"({"all":)") + cases[0].all + "}");
  EXPECT_EQ(st->Type, "mss425f");
  EXPECT_EQ(st->Firmware, "2.1");

  // Every cut of a real answer is refused or read short, never read past.
  const std::string whole = std::string(R"({"all":)") + cases[3].all + "}";
  // Starts at length 0, the empty text that is read as {}, and stops one short of the whole. The
  // results are dropped: what counts is that no cut crashes the decoder.
  for (std::size_t n = 0; n < whole.size(); ++n) (void)decodeState(whole.substr(0, n));
}

// Sends each prepared answer through a whole Client::State call, from the HTTP status to the final
// error text.
TEST(MerossLocal, Refusals) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* err;
    bool keyRefused;
  };
  // The payload is pasted in as it stands, so a case can also give one that is not an object, such
  // as a bare text.
  auto errorAnswer = [](const char* payload) {
    return std::string(R"({"header":{"method":"ERROR","namespace":"Appliance.System.All"},"payload":)") + payload +
           "}";
  };
  const Case cases[] = {
      {"code 5000", 200, errorAnswer(R"({"error":{"code":5000,"detail":"x"}})"),
       "meross: the plug refused the account key", true},
      {"a detail naming the signature", 200, errorAnswer(R"({"error":{"code":5001,"detail":"Bad SiGn"}})"),
       "meross: the plug refused the account key", true},
      {"another error", 200, errorAnswer(R"({"error":{"code":5020,"detail":"busy"}})"),
       "meross: Appliance.System.All: error 5020", false},
      {"an error payload that doesn't decode", 200, errorAnswer(R"("x")"), "meross: Appliance.System.All: error 0",
       false},
      {"HTTP 500", 500, "{}", "meross: Appliance.System.All: HTTP 500", false},
      {"not JSON", 200, "<html>", "meross: Appliance.System.All: json", false},
      {"a payload that doesn't decode", 200,
       R"({"header":{"method":"GETACK"},"payload":{"all":{"system":[]}}})", "meross: Appliance.System.All: json",
       false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    fakePlug f;
    f.AnswerRaw(tc.status, tc.body);
    auto st = clientOf(f).State(platform::Context::Background());
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Text().starts_with(tc.err)) << st.error().Text();
    // Checked for every case, so an ordinary error that turned into ErrKeyRefused would fail as
    // well.
    EXPECT_EQ(platform::Is(st.error(), ErrKeyRefused), tc.keyRefused);
  }
  // A wrong key: the fake refuses the signature with 5000.
  fakePlug f;
  Client c = clientOf(f);
  // Only the key differs from a good client, and the fake is no longer given a prepared answer.
  c.Key = "someone else's";
  EXPECT_TRUE(platform::Is(c.State(platform::Context::Background()).error(), ErrKeyRefused));
  // The same fake answers once the key is right, which shows that the refusal above was due to the
  // key alone.
  c = clientOf(f);
  auto st = c.State(platform::Context::Background());
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(st->UUID, "plug-1");
}

}  // namespace
}  // namespace brivanta::drivers::meross
