#include "tandrel/dm/cluster.h"

#include <gtest/gtest.h>

#include "tandrel/tlv/testdata/hex.h"

namespace tandrel::dm {
namespace {

using testing::ToHex;

TEST(DmPrivilege, Grants) {
  using P = Privilege;
  struct Case {
    P holder, want;
    bool grants;
  };
  const Case cases[] = {
      {P::kView, P::kView, true},           {P::kView, P::kOperate, false},
      {P::kProxyView, P::kView, true},      {P::kProxyView, P::kProxyView, true},
      {P::kProxyView, P::kOperate, false},  {P::kOperate, P::kProxyView, false},
      {P::kOperate, P::kView, true},        {P::kOperate, P::kManage, false},
      {P::kManage, P::kOperate, true},      {P::kManage, P::kProxyView, false},
      {P::kManage, P::kAdminister, false},  {P::kAdminister, P::kProxyView, true},
      {P::kAdminister, P::kAdminister, true}, {P::kNone, P::kView, false},
      {static_cast<P>(6), P::kView, false}, {P::kAdminister, P::kNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(String(c.holder) + " for " + String(c.want));
    EXPECT_EQ(Grants(c.holder, c.want), c.grants);
  }
  EXPECT_EQ(String(P::kProxyView), "ProxyView");
  EXPECT_EQ(String(static_cast<P>(9)), "Privilege(9)");
}

TEST(DmInfo, Lookups) {
  const Info info{.ID = 6,
                  .Attributes = {{.ID = 0x0000}, {.ID = 0x4001, .Write = Privilege::kOperate}},
                  .Commands = {{.ID = 1}},
                  .Events = {{.ID = 2}}};
  auto fc = info.Attr(0xFFFC);
  ASSERT_TRUE(fc.has_value());
  EXPECT_EQ(fc->Read, Privilege::kView);
  EXPECT_EQ(fc->Write, Privilege::kNone);
  EXPECT_FALSE(fc->List);
  EXPECT_TRUE(info.Attr(0xFFFB)->List);
  EXPECT_FALSE(info.Attr(0xFFFA).has_value());
  EXPECT_EQ(info.Attr(0x4001)->Write, Privilege::kOperate);
  EXPECT_EQ(info.AttrIDs(), (std::vector<std::uint32_t>{0x0000, 0x4001, 0xFFF8, 0xFFF9, 0xFFFB, 0xFFFC, 0xFFFD}));
  EXPECT_TRUE(info.Cmd(1).has_value());
  EXPECT_FALSE(info.Cmd(2).has_value());
  EXPECT_TRUE(info.Event(2).has_value());
  EXPECT_FALSE(info.Event(1).has_value());
  EXPECT_TRUE(isGlobal(0xFFFD));
  EXPECT_FALSE(isGlobal(0xFFFA));
}

// A cluster whose own Read writes a marker, so a test sees which path ran.
class Probe final : public ReadOnly {
 public:
  explicit Probe(dm::Info info) : info_(std::move(info)) {}
  const dm::Info& Info() const override { return info_; }
  platform::Result<void> Read(const Ctx&, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) override {
    if (attribute != 0) return platform::Fail(im::Err(im::Status::kUnsupportedAttribute));
    w.Bool(tag, true);
    return {};
  }

 private:
  dm::Info info_;
};

TEST(DmReadAttribute, GlobalAttributes) {
  Probe p(Info{.ID = 6,
               .Revision = 0x105,
               .FeatureMap = 0x10000,
               .Attributes = {{.ID = 0x0000}, {.ID = 0x4001}},
               .Commands = {{.ID = 0}, {.ID = 0x42}},
               .Generated = {}});
  struct Case {
    std::uint32_t attribute;
    const char* hex;
  };
  const Case cases[] = {
      {0xFFFB, "16 04 00 05 01 40 05 f8 ff 05 f9 ff 05 fb ff 05 fc ff 05 fd ff 18"},
      {0xFFF8, "16 18"},
      {0xFFF9, "16 04 00 04 42 18"},
      {0xFFFC, "06 00 00 01 00"},
      {0xFFFD, "05 05 01"},
      {0x0000, "09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    tlv::Writer w;
    ASSERT_TRUE(ReadAttribute(p, Ctx{}, c.attribute, w, tlv::Tag{}).has_value());
    auto out = std::move(w).Finish();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(ToHex(*out), ToHex(testing::FromHex(c.hex)));
  }
  tlv::Writer w;
  EXPECT_EQ(StatusOf(ReadAttribute(p, Ctx{}, 0xFFFA, w, tlv::Tag{})).Status, im::Status::kUnsupportedAttribute)
      << "EventList goes to the cluster's own Read";
}

TEST(DmStatusOf, Table) {
  struct Case {
    const char* name;
    platform::Error err;
    im::Status status;
    std::optional<std::uint8_t> code;
  };
  const Case cases[] = {
      {"wrapped cluster status", platform::Wrap(Failure(2), "valve"), im::Status::kFailure, 2},
      {"cluster status of another status", ClusterStatus{im::Status::kInvalidInState, 7}.Err(),
       im::Status::kInvalidInState, 7},
      {"bare status", im::Err(im::Status::kUnsupportedWrite), im::Status::kUnsupportedWrite, std::nullopt},
      {"wrapped status", platform::Wrap(im::Err(im::Status::kConstraintError), "x"), im::Status::kConstraintError,
       std::nullopt},
      {"any other error", platform::Error("disk full"), im::Status::kFailure, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusCode got = StatusOf(c.err);
    EXPECT_EQ(got.Status, c.status);
    EXPECT_EQ(got.Code, c.code);
  }
  EXPECT_EQ(StatusOf(platform::Result<void>{}).Status, im::Status::kSuccess);
  EXPECT_EQ(Failure(2).Text(), "dm: FAILURE (cluster status 0x2)");
}

TEST(DmCtx, DeferAndReadOnly) {
  int ran = 0;
  Ctx now;
  now.Defer([&] { ++ran; });
  EXPECT_EQ(ran, 1) << "no After: at once";
  std::vector<std::function<void()>> queued;
  Ctx later;
  later.After = [&](std::function<void()> a) { queued.push_back(std::move(a)); };
  later.Defer([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  ASSERT_EQ(queued.size(), 1u);
  queued[0]();
  EXPECT_EQ(ran, 2);

  Probe p(Info{.ID = 1});
  EXPECT_EQ(StatusOf(p.Invoke(Ctx{}, 0, tlv::Node{})).Status, im::Status::kUnsupportedCommand);
  EXPECT_EQ(StatusOf(p.Write(Ctx{}, 0, WriteValue{})).Status, im::Status::kUnsupportedWrite);
}

TEST(DmNotifier, ZeroValueDoesNothing) {
  Notifier n;
  n.Changed({1, 2});
  EXPECT_EQ(n.Emit(0, 2, 0, nullptr), 0u);
}

}  // namespace
}  // namespace tandrel::dm
