#include "cmd/brivanta-server/setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/file.h"
#include "platform/testing/temp_dir.h"

namespace brivanta {
namespace {

namespace fs = std::filesystem;

class SetupFileTest : public ::testing::Test {
 protected:
  platform::testing::TempDir tmp_{"setup"};
  std::string dir_ = tmp_.path(), path_ = dir_ + "/setup.json";
};

TEST_F(SetupFileTest, CreatesOnceOwnerOnlyAndReadsItBack) {
  auto a = loadSetup(path_, "A483E7010BFF");
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_TRUE(a->Valid());
  EXPECT_EQ(a->UniqueID, "A483E7010BFF");
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = *platform::ReadFile(path_);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line";
  auto b = loadSetup(path_, "OTHER");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Passcode, a->Passcode);
  EXPECT_EQ(b->UniqueID, "A483E7010BFF");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary left";
}

TEST_F(SetupFileTest, ConcurrentStartsAgreeOnOneSetup) {
  std::vector<std::uint32_t> codes(8);
  {
    std::vector<std::jthread> ts;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      ts.emplace_back([&, i] {
        auto s = loadSetup(path_, "");
        codes[i] = s ? s->Passcode : 0;
      });
    }
  }
  for (auto c : codes) EXPECT_EQ(c, codes[0]);
  EXPECT_NE(codes[0], 0u);
}

TEST_F(SetupFileTest, RefusesDamagedOrInvalidFilesWithoutReplacingThem) {
  struct Case {
    const char* text;
    const char* want_suffix;
  };
  const Case cases[] = {
      {"{\"passcode\": ", ""},
      {R"({"passcode":12345678,"discriminator":1,"uniqueID":"X"})",
       ": not a valid setup; delete it (and pair again) to make a new one"},
      {R"({"passcode":20202021,"discriminator":4096,"uniqueID":"X"})",
       ": not a valid setup; delete it (and pair again) to make a new one"},
      {R"({"passcode":20202021,"discriminator":1,"uniqueID":"12345678901234567"})",
       ": not a valid setup; delete it (and pair again) to make a new one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(platform::WriteFileAtomic(path_, c.text));
    auto s = loadSetup(path_, "");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text().rfind(path_ + ": ", 0), 0u) << s.error().Text();
    EXPECT_TRUE(s.error().Text().ends_with(c.want_suffix)) << s.error().Text();
    EXPECT_EQ(*platform::ReadFile(path_), c.text) << "never overwritten";
  }
  ASSERT_TRUE(platform::WriteFileAtomic(path_, R"({"Passcode":20202021,"DISCRIMINATOR":3840,"uniqueid":"X","extra":1})"));
  auto ok = loadSetup(path_, "");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Discriminator, 3840);
}

TEST_F(SetupFileTest, DanglingLinkEndsWithAnError) {
  ASSERT_EQ(::symlink((dir_ + "/nowhere").c_str(), path_.c_str()), 0);
  auto s = loadSetup(path_, "");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Text().find("exists but can't be read"), std::string::npos) << s.error().Text();
}

}  // namespace
}  // namespace brivanta
