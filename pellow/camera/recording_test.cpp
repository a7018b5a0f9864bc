#include "pellow/camera/recording.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pellow/tlv8/tlv8.h"
#include "platform/hex.h"

namespace pellow::camera::recording_test {

using tlv8::Item;

Bytes H(std::string_view hex) { return platform::HexDecode(hex).value(); }
std::string Hex(ByteView b) { return platform::HexEncode(b); }

// The structures of a selected recording configuration, as lists of items,
// so a case can drop or change any of them before it is encoded. A structure
// left as nullopt is not written.
struct Selection {
  std::optional<std::vector<Item>> rec = std::vector<Item>{tlv8::Uint(1, 4000), tlv8::Uint(2, 1)};
  std::optional<std::vector<Item>> container = std::vector<Item>{tlv8::Byte(1, 0)};
  std::optional<std::vector<Item>> cparams = std::vector<Item>{tlv8::Uint(1, 4000)};
  std::optional<std::vector<Item>> video = std::vector<Item>{tlv8::Byte(1, 0)};
  std::optional<std::vector<Item>> vparams = std::vector<Item>{tlv8::Byte(1, 2), tlv8::Byte(2, 2), tlv8::Uint(3, 2000),
                                                               tlv8::Uint(4, 4000)};
  std::optional<std::vector<Item>> vattrs = std::vector<Item>{tlv8::Uint(1, 1920), tlv8::Uint(2, 1080), tlv8::Uint(3, 30)};
  std::optional<std::vector<Item>> audio = std::vector<Item>{tlv8::Byte(1, 0)};
  std::optional<std::vector<Item>> aparams = std::vector<Item>{tlv8::Byte(1, 1), tlv8::Byte(2, 0), tlv8::Byte(3, 1),
                                                               tlv8::Uint(4, 24)};

  Bytes encode() const {
    auto with = [](std::optional<std::vector<Item>> outer, std::uint8_t t, const std::optional<std::vector<Item>>& in) {
      if (outer && in) outer->push_back(Item{t, tlv8::Encode(*in)});
      return outer;
    };
    auto r = with(rec, 3, with(container, 2, cparams));
    auto v = with(with(video, 2, vparams), 3, vattrs);
    auto a = with(audio, 2, aparams);
    std::vector<Item> top;
    if (r) top.push_back(Item{1, tlv8::Encode(*r)});
    if (v) top.push_back(Item{2, tlv8::Encode(*v)});
    if (a) top.push_back(Item{3, tlv8::Encode(*a)});
    return tlv8::Encode(top);
  }
};

// Replaces the first item of type t, or adds one.
void set(std::optional<std::vector<Item>>& s, Item it) {
  for (Item& old : *s) {
    if (old.Type == it.Type) {
      old = std::move(it);
      return;
    }
  }
  s->push_back(std::move(it));
}

void drop(std::optional<std::vector<Item>>& s, std::uint8_t t) {
  std::erase_if(*s, [t](const Item& it) { return it.Type == t; });
}

TEST(RecordingSupported, KnownAnswers) {
  EXPECT_EQ(Hex(SupportedRecording(4000, 4000, kTriggerMotion | kTriggerDoorbell)),
            "0104a00f0000"
            "02080300000000000000"
            "030b010100020601" "04a00f0000");

  const AudioRecordingCodec one[] = {{kAudioCodecAACLC, 0, kBitrateVariable, {kRate16k}}};
  EXPECT_EQ(Hex(SupportedAudioRecording(one)), "010e01010002090101010201000301" "01");
}

TEST(RecordingSupported, ListsAreSeparated) {
  const std::uint8_t profiles[] = {0, 1};
  const std::uint8_t levels[] = {0, 1, 2};
  const Resolution res[] = {{1920, 1080, 30}, {1280, 720, 0x11e}};
  const Bytes v = SupportedVideoRecording(profiles, levels, res);
  auto top = tlv8::Decode(v);
  ASSERT_TRUE(top);
  ASSERT_EQ(top->size(), 1u);
  auto config = tlv8::DecodeNested(*top, 1);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->Byte(1), kCodecH264);
  // Profiles separated by 00 00, the first level right after the last profile.
  EXPECT_EQ(Hex(config->Get(2)), "010100" "0000" "010101" "020100" "0000" "020101" "0000" "020102");
  // Two attributes with a separator between them; the frame rate in one byte,
  // its low 8 bits.
  const Bytes enc = tlv8::Encode(config->List());
  EXPECT_NE(Hex(enc).find("030b" "01028007" "02023804" "03011e" "0000" "030b" "01020005" "0202d002" "03011e"),
            std::string::npos);

  // Several codecs and rates, each list with its separators.
  const AudioRecordingCodec two[] = {{0, 2, 1, {0, 1}}, {0, 1, 0, {}}};
  EXPECT_EQ(Hex(SupportedAudioRecording(two)),
            "0113" "010100" "020e" "010102" "020101" "030100" "0000" "030101"
            "0000"
            "010b" "010100" "0206" "010101" "020100");
  EXPECT_EQ(Hex(SupportedAudioRecording({})), "");
}

TEST(ParseRecording, ReadsEveryField) {
  Selection s;
  set(s.aparams, tlv8::Byte(2, 1));
  auto r = ParseRecording(s.encode());
  ASSERT_TRUE(r) << r.error().Text();
  Recording want;
  want.PrebufferMS = 4000;
  want.Triggers = 1;
  want.Container = 0;
  want.FragmentMS = 4000;
  want.VideoCodec = 0;
  want.Profile = 2;
  want.Level = 2;
  want.BitrateKbps = 2000;
  want.IFrameMS = 4000;
  want.Width = 1920;
  want.Height = 1080;
  want.FPS = 30;
  want.AudioCodec = 0;
  want.Channels = 1;
  want.Constant = true;
  want.Rate = 1;
  want.AudioBitrate = 24;
  EXPECT_EQ(*r, want);
}

TEST(ParseRecording, Table) {
  struct Case {
    const char* name;
    std::function<void(Selection&)> edit;
    bool ok;
    std::function<void(const Recording&)> check = {};
  };
  const Case cases[] = {
      {"a two-byte fragment length", [](Selection& s) { set(s.cparams, Item{1, {0xA0, 0x0F}}); }, true,
       [](const Recording& r) { EXPECT_EQ(r.FragmentMS, 4000); }},
      {"an eight-byte trigger field", [](Selection& s) { set(s.rec, Item{2, {3, 0, 0, 0, 0, 0, 0, 0x80}}); }, true,
       [](const Recording& r) { EXPECT_EQ(r.Triggers, 0x8000000000000003u); }},
      {"a nine-byte fragment length", [](Selection& s) { set(s.cparams, Item{1, {0xA0, 0x0F, 0, 0, 0, 0, 0, 0, 0}}); },
       false},
      {"an empty width", [](Selection& s) { set(s.vattrs, Item{1, {}}); }, false},
      {"no frame rate", [](Selection& s) { drop(s.vattrs, 3); }, false},
      {"no audio bit rate", [](Selection& s) { drop(s.aparams, 4); }, false},
      {"a two-byte video codec type", [](Selection& s) { set(s.video, Item{1, {0, 0}}); }, false},
      {"video codec type 1 (refused later, by the recorder)", [](Selection& s) { set(s.video, tlv8::Byte(1, 1)); },
       true, [](const Recording& r) { EXPECT_EQ(r.VideoCodec, 1); }},
      {"no container type", [](Selection& s) { drop(s.container, 1); }, false},
      {"no sample rate", [](Selection& s) { drop(s.aparams, 3); }, false},
      {"no bit-rate mode", [](Selection& s) { drop(s.aparams, 2); }, true,
       [](const Recording& r) { EXPECT_FALSE(r.Constant); }},
      {"bit-rate mode 2", [](Selection& s) { set(s.aparams, tlv8::Byte(2, 2)); }, true,
       [](const Recording& r) { EXPECT_FALSE(r.Constant); }},
      {"a two-byte bit-rate mode of 1", [](Selection& s) { set(s.aparams, Item{2, {1, 0}}); }, true,
       [](const Recording& r) { EXPECT_FALSE(r.Constant); }},
      {"two prebuffer items: the first counts",
       [](Selection& s) { s.rec->push_back(tlv8::Uint(1, 8000)); }, true,
       [](const Recording& r) { EXPECT_EQ(r.PrebufferMS, 4000); }},
      {"unknown items are ignored", [](Selection& s) { s.vparams->push_back(Item{9, {1, 2, 3}}); }, true},
      {"no audio parameters", [](Selection& s) { s.audio.reset(); }, false},
      {"no recording parameters", [](Selection& s) { s.rec.reset(); }, false},
      {"no video parameters", [](Selection& s) { s.video.reset(); }, false},
      {"no container configuration", [](Selection& s) { s.container.reset(); }, false},
      {"no container parameters", [](Selection& s) { s.cparams.reset(); }, false},
      {"no video codec parameters", [](Selection& s) { s.vparams.reset(); }, false},
      {"no video attributes", [](Selection& s) { s.vattrs.reset(); }, false},
      {"no audio codec parameters", [](Selection& s) { s.aparams.reset(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Selection s;
    c.edit(s);
    auto r = ParseRecording(s.encode());
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().Text());
    if (!c.ok) {
      EXPECT_TRUE(platform::Is(r.error(), ErrMalformed)) << r.error().Text();
    } else if (c.check) {
      c.check(*r);
    }
  }
}

TEST(ParseRecording, EmptyAndTruncated) {
  auto empty = ParseRecording({});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(platform::Is(empty.error(), ErrMalformed));

  // Every cut of a valid value fails, with the decoder's error or a missing
  // structure, and never reads past the end.
  const Bytes whole = Selection{}.encode();
  for (std::size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    auto r = ParseRecording(cut);
    ASSERT_FALSE(r);
    EXPECT_TRUE(platform::Is(r.error(), ErrMalformed) || platform::Is(r.error(), tlv8::ErrTruncated))
        << r.error().Text();
  }

  // A nested value that does not decode gives the decoder's error unchanged.
  const Bytes bad = tlv8::Encode({Item{1, {0x01, 0x05, 0x00}}});
  auto r = ParseRecording(bad);
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), tlv8::ErrTruncated));
  EXPECT_EQ(r.error().Text(), "tlv8: truncated item");
}

}  // namespace pellow::camera::recording_test
