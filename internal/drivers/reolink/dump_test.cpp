// reolink dump: the -cmd list's checks before any connection, and the dump
// of a saved camera (the protocol library's fake on loopback) with its
// answers, the abilities request, a refusal it goes past and a dropped
// connection that ends it.
#include "internal/drivers/reolink/dump.h"

#include <gtest/gtest.h>

#include <atomic>

#include <fmt/core.h>

#include "internal/drivers/reolink/testdata/camera.h"
#include "internal/drivers/reolink/testdata/saved_cameras.h"
#include "internal/reolink/testing/fake_camera.h"
#include "platform/testing/capture.h"

namespace brivanta::drivers::reolink {
namespace {

using platform::testing::captureOutput;
using testing::errOf;
using testing::ran;
using testing::savedCameras;

TEST(ReolinkDump, TheTables) {
  EXPECT_EQ(dumpDefaults().size(), 21u);
  EXPECT_EQ(dumpCommands().size(), 9u);
  EXPECT_EQ(dumpDefaults().front().cmd, 26u);
  EXPECT_EQ(dumpDefaults().back().cmd, 574u);
  int host = 0;
  for (const auto* t : {&dumpDefaults(), &dumpCommands()}) {
    for (const dumpCmd& c : *t) host += c.host ? 1 : 0;
  }
  EXPECT_EQ(host, 6);  // 102, 104, 146, 151, 199, 252
}

TEST(ReolinkDump, CommandList) {
  struct Case {
    const char* value;
    std::vector<std::uint32_t> want;
    const char* err;
  };
  const Case cases[] = {
      {"26,151", {26, 151}, ""},
      {" 56 , 26,26", {56, 26, 26}, ""},
      {"763", {763}, ""},
      {"26,", {}, "-cmd: \"\" isn't a number"},
      {"26, x ", {}, "-cmd: \" x \" isn't a number"},
      {"-5", {}, "-cmd: \"-5\" isn't a number"},
      {"+5", {}, "-cmd: \"+5\" isn't a number"},
      {"4294967296", {}, "-cmd: \"4294967296\" isn't a number"},
      {"1", {}, "-cmd: 1 isn't one of the read-only commands here"},
      {"26,2", {}, "-cmd: 2 isn't one of the read-only commands here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto got = detail::dumpList(c.value);
    ASSERT_EQ(got.has_value(), *c.err == '\0') << (got ? "" : got.error().Text());
    if (!got) {
      EXPECT_EQ(got.error().Text(), c.err);
      continue;
    }
    std::vector<std::uint32_t> cmds;
    for (const dumpCmd& d : *got) cmds.push_back(d.cmd);
    EXPECT_EQ(cmds, c.want);
  }
}

// A camera that answers every command with a document naming it, refuses
// 44, and drops the connection at the request numbered dropAt (0: never).
class dumpCamera {
 public:
  explicit dumpCamera(int dropAt)
      : cam_({}, [this, dropAt](rl::testing::Session& s, const rl::testing::Request& r) {
          if (++n_ == dropAt) {
            s.Close();
            return;
          }
          s.Send(r.msg.cmd, r.msg.id, r.msg.cmd == 44 ? 400 : 200,
                 fmt::format("{}<body><c{}/></body>\n", testing::kXML, r.msg.cmd));
        }) {}
  [[nodiscard]] std::uint16_t Port() const { return cam_.Port(); }
  [[nodiscard]] std::vector<std::uint32_t> Commands() const { return cam_.Commands(); }

 private:
  std::atomic<int> n_{0};
  rl::testing::FakeCamera cam_;
};

const char* const kSaved =
    R"({"reolink": [{"serial": "SER1", "address": "192.168.1.30", "name": "Porch", "password": "secret-pass1"}]})";

ran dump(const savedCameras& saved, std::vector<std::string> args, std::uint16_t port, Camera* seen = nullptr) {
  args.insert(args.begin(), {"-dir", saved.dir()});
  ran got;
  got.out = captureOutput([&](std::FILE* out) {
    got.r = detail::runReolinkDump(args, out, [port, seen](const Camera& c) {
      if (seen) *seen = c;
      return testing::DialFake(port);
    });
  });
  return got;
}

TEST(ReolinkDump, RefusalsBeforeAnyConnection) {
  savedCameras saved(kSaved);
  dumpCamera cam(0);
  EXPECT_EQ(errOf(dump(saved, {}, cam.Port()).r), "reolink dump -camera NAME");
  EXPECT_EQ(errOf(dump(saved, {"-camera", "Porch", "-cmd", "26,"}, cam.Port()).r), "-cmd: \"\" isn't a number");
  EXPECT_EQ(errOf(dump(saved, {"-camera", "Porch", "-cmd", "1"}, cam.Port()).r),
            "-cmd: 1 isn't one of the read-only commands here");
  EXPECT_EQ(errOf(dump(saved, {"-camera", "ser1"}, cam.Port()).r), "no Reolink camera \"ser1\" in accounts.json");
  EXPECT_TRUE(cam.Commands().empty());
  auto help = dump(saved, {"-h"}, cam.Port());
  EXPECT_TRUE(help.r.has_value());
  EXPECT_NE(help.out.find("only these commands, comma-separated"), std::string::npos) << help.out;
}

TEST(ReolinkDump, PrintsEachAnswerAndGoesPastARefusal) {
  savedCameras saved(kSaved);
  dumpCamera cam(0);
  Camera seen;
  auto got = dump(saved, {"-camera", "PORCH", "-cmd", "26,151,44,104"}, cam.Port(), &seen);
  EXPECT_TRUE(got.r.has_value()) << errOf(got.r);
  EXPECT_EQ(seen.Serial, "SER1");
  EXPECT_EQ(seen.Addr.String(), "192.168.1.30");
  const std::string xml = testing::kXML;
  EXPECT_EQ(got.out, "== 26 picture (Image/Isp): 200\n" + xml + "<body><c26/></body>\n\n" +
                         "== 151 picture and video abilities (AbilityInfo): 200\n" + xml + "<body><c151/></body>\n\n" +
                         "== 44 on-screen text (Osd): 400\n" + xml + "<body><c44/></body>\n\n" +
                         "== 104 clock (General): 200\n" + xml + "<body><c104/></body>\n\n");
  // The abilities request is its own, not a plain read; the sign-out closes.
  const auto cmds = cam.Commands();
  ASSERT_GE(cmds.size(), 4u);
  EXPECT_EQ(std::vector<std::uint32_t>(cmds.begin(), cmds.begin() + 4), (std::vector<std::uint32_t>{26, 151, 44, 104}));
}

TEST(ReolinkDump, ADroppedConnectionEndsIt) {
  savedCameras saved(kSaved);
  dumpCamera cam(4);
  auto got = dump(saved, {"-camera", "porch"}, cam.Port());
  ASSERT_FALSE(got.r.has_value());
  const std::string xml = testing::kXML;
  const std::string answers = "== 26 picture (Image/Isp): 200\n" + xml + "<body><c26/></body>\n\n" +
                              "== 44 on-screen text (Osd): 400\n" + xml + "<body><c44/></body>\n\n" +
                              "== 46 motion (MdAlarm): 200\n" + xml + "<body><c46/></body>\n\n";
  EXPECT_EQ(got.out, answers + "== 52 privacy mask: " + got.r.error().Text() + "\n");
}

}  // namespace
}  // namespace brivanta::drivers::reolink
