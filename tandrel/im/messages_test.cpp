/*
 * Pins the wire format of the interaction-model messages with literal hex payloads. The table
 * tests compare the encoders' bytes and the decoders' error texts, and the other tests decode
 * accepted payloads and inspect the fields. The last test cuts one valid request at each length
 * and expects a refusal each time. Payloads go straight through Marshal and Unmarshal, so changes
 * in the field readers, the block codecs or the TLV layer can show up here too.
 */
#include "tandrel/im/messages.h"

#include <gtest/gtest.h>

#include "tandrel/im/testdata/codec.h"
#include "tandrel/tlv/testdata/hex.h"

namespace tandrel::im {
namespace {

using testdata::ErrorOf;
using testdata::UnmarshalHex;
using testing::FromHex;
using testing::ToHex;

// Folds failure into the returned string, so that one table can hold expected bytes and expected
// errors side by side. The "error: " prefix is what the table loop later uses to tell them apart.
template <typename M>
std::string MarshalHex(const M& m) {
  auto b = m.Marshal();
  if (!b) return "error: " + b.error().Text();
  return ToHex(*b);
}

TEST(ImMessages, Marshal) {
  // One whole anonymous element, as a Value must be. In the attribute report below it is written
  // again under context tag 2, so 09 appears there as 29 02.
  const Value on = FromHex("09");
  struct Case {
    const char* name;
    std::string got;
    const char* want;
  };
  // The messages are encoded while this table is being built, before the loop runs. Integers go
  // out low byte first in the smallest width that fits: SubscriptionID 0x01020304 becomes 04 03 02
  // 01 and MaxInterval 60 becomes the single byte 3c. Cases that leave Revision at 0 end in 24 ff
  // 0c 18, where 0c is the default revision 12. The last case leaves Data empty, which is not an
  // element, so Marshal must give an error and no bytes.
  const Case cases[] = {
      {"status response", MarshalHex(StatusResponse{}), "15 24 00 00 24 ff 0c 18"},
      {"status response with revision 11", MarshalHex(StatusResponse{.Status = Status::kInvalidAction, .Revision = 11}),
       "15 24 00 80 24 ff 0b 18"},
      {"subscribe response", MarshalHex(SubscribeResponse{.SubscriptionID = 0x01020304, .MaxInterval = 60}),
       "15 26 00 04 03 02 01 24 02 3c 24 ff 0c 18"},
      {"empty report", MarshalHex(ReportData{}), "15 24 ff 0c 18"},
      {"report with subscription only", MarshalHex(ReportData{.SubscriptionID = 7}), "15 24 00 07 24 ff 0c 18"},
      {"report with an empty attribute list", MarshalHex(ReportData{.AttributeReports = std::vector<AttributeReport>{}}),
       "15 36 01 18 24 ff 0c 18"},
      {"report with flags",
       MarshalHex(ReportData{.EventReports = std::vector<EventReport>{}, .MoreChunkedMessages = true,
                             .SuppressResponse = true}),
       "15 36 02 18 29 03 29 04 24 ff 0c 18"},
      {"report with one attribute",
       MarshalHex(ReportData{.SubscriptionID = 1,
                             .AttributeReports = std::vector<AttributeReport>{AttributeReport{
                                 .Data = AttributeData{.DataVersion = 2,
                                                       .Path = {.Endpoint = 1, .Cluster = 6, .Attribute = 0},
                                                       .Data = on}}}}),
       "15 24 00 01 36 01 15 35 01 24 00 02 37 01 24 02 01 24 03 06 24 04 00 18 29 02 18 18 18 24 ff 0c 18"},
      {"write response with no list", MarshalHex(WriteResponse{}), "15 36 00 18 24 ff 0c 18"},
      {"write response",
       MarshalHex(WriteResponse{.WriteResponses = std::vector<AttributeStatus>{
                                    {.Path = {.Endpoint = 0, .Cluster = 0x28, .Attribute = 5},
                                     .Status = {.Status = Status::kConstraintError}}}}),
       "15 36 00 15 37 00 24 02 00 24 03 28 24 04 05 18 35 01 24 00 87 18 18 18 24 ff 0c 18"},
      {"invoke response with no list", MarshalHex(InvokeResponseMessage{}), "15 28 00 36 01 18 24 ff 0c 18"},
      {"invoke response",
       MarshalHex(InvokeResponseMessage{
           .SuppressResponse = true,
           .InvokeResponses =
               std::vector<InvokeResponse>{
                   {.Command = CommandData{.Path = {.Endpoint = 0, .Cluster = 0x33, .Command = 2},
                                           .Fields = FromHex("15 24 00 05 18"),
                                           .Ref = 1}},
                   {.Status = CommandStatus{.Path = {.Endpoint = 1, .Cluster = 6, .Command = 9},
                                            .Status = {.Status = Status::kUnsupportedCommand}}}},
           .MoreChunkedMessages = true}),
       "15 29 00 36 01 15 35 00 37 00 24 00 00 24 01 33 24 02 02 18 35 01 24 00 05 18 24 02 01 18 18"
       " 15 35 01 37 00 24 00 01 24 01 06 24 02 09 18 35 01 24 00 81 18 18 18 18 29 02 24 ff 0c 18"},
      {"report with an empty value",
       MarshalHex(ReportData{.AttributeReports = std::vector<AttributeReport>{
                                 {.Data = AttributeData{.Path = {.Endpoint = 1, .Cluster = 6, .Attribute = 0}}}}}),
       "error: im: value: tlv: malformed message: unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Expected bytes pass through FromHex and ToHex so that both sides have the same formatting.
    // An error text is not hex and has to be compared as written.
    const std::string want = std::string(c.want).starts_with("error") ? c.want : ToHex(FromHex(c.want));
    EXPECT_EQ(c.got, want);
  }
}

TEST(ImMessages, UnmarshalErrors) {
  // The wording tells which check refused the payload. A second "malformed message" is the TLV
  // decoder's text, passed on by parseMessage. A bare member name means a wrong type or a number
  // too large for the field, as with revision 0x100 against 8 bits or a floor of 0x10000 against
  // 16. "missing" means that a required member was absent. A name ending in IB belongs to a block
  // inside a list, whose own error is returned unchanged.
  const testdata::MalformedCase cases[] = {
      {"payload is an array", ErrorOf(UnmarshalHex<ReadRequest>("16 18")),
       "im: malformed message: tlv: malformed message: not an anonymous structure"},
      {"payload is tagged", ErrorOf(UnmarshalHex<ReadRequest>("35 01 28 03 18")),
       "im: malformed message: tlv: malformed message: not an anonymous structure"},
      {"bytes after the structure", ErrorOf(UnmarshalHex<TimedRequest>("15 25 00 e8 03 18 00")),
       "im: malformed message: tlv: malformed message: data after the element"},
      {"empty payload", ErrorOf(UnmarshalHex<StatusResponse>("")),
       "im: malformed message: tlv: malformed message: unexpected EOF"},
      {"revision 0x100", ErrorOf(UnmarshalHex<StatusResponse>("15 24 00 00 25 ff 00 01 18")),
       "im: malformed message: InteractionModelRevision"},
      {"status response without status", ErrorOf(UnmarshalHex<StatusResponse>("15 24 ff 0c 18")),
       "im: malformed message: StatusResponseMessage.Status missing"},
      {"read without fabric filter", ErrorOf(UnmarshalHex<ReadRequest>("15 24 ff 0c 18")),
       "im: malformed message: IsFabricFiltered missing"},
      {"read attribute requests as a list", ErrorOf(UnmarshalHex<ReadRequest>("15 37 00 18 28 03 18")),
       "im: malformed message: AttributeRequests is a list, not a array"},
      {"read with a bad path", ErrorOf(UnmarshalHex<ReadRequest>("15 36 00 17 20 02 01 18 18 28 03 18")),
       "im: malformed message: AttributePathIB.Endpoint"},
      {"read with a bad filter", ErrorOf(UnmarshalHex<ReadRequest>("15 28 03 36 04 15 18 18 18")),
       "im: malformed message: DataVersionFilterIB.Path missing"},
      {"subscribe min floor 0x10000",
       ErrorOf(UnmarshalHex<SubscribeRequest>("15 28 00 26 01 00 00 01 00 24 02 0a 28 07 18")),
       "im: malformed message: MinIntervalFloor"},
      {"subscribe without keep", ErrorOf(UnmarshalHex<SubscribeRequest>("15 24 01 00 24 02 0a 28 07 18")),
       "im: malformed message: KeepSubscriptions missing"},
      {"subscribe without max", ErrorOf(UnmarshalHex<SubscribeRequest>("15 28 00 24 01 00 28 07 18")),
       "im: malformed message: MaxIntervalCeiling missing"},
      {"write without list", ErrorOf(UnmarshalHex<WriteRequest>("15 28 01 18")),
       "im: malformed message: WriteRequests missing"},
      {"write without timed", ErrorOf(UnmarshalHex<WriteRequest>("15 36 02 18 18")),
       "im: malformed message: TimedRequest missing"},
      {"write with chunked flag as int", ErrorOf(UnmarshalHex<WriteRequest>("15 28 01 36 02 18 20 03 01 18")),
       "im: malformed message: MoreChunkedMessages"},
      {"invoke without suppress", ErrorOf(UnmarshalHex<InvokeRequest>("15 28 01 36 02 18 18")),
       "im: malformed message: SuppressResponse missing"},
      {"invoke without list", ErrorOf(UnmarshalHex<InvokeRequest>("15 28 00 28 01 18")),
       "im: malformed message: InvokeRequests missing"},
      {"invoke with a bad command",
       ErrorOf(UnmarshalHex<InvokeRequest>("15 28 00 28 01 36 02 15 37 00 24 02 01 18 18 18 18")),
       "im: malformed message: CommandPathIB.Cluster missing"},
      {"timed without timeout",
       ErrorOf(UnmarshalHex<TimedRequest>("15 18")), "im: malformed message: TimeoutMs missing"},
      {"timed timeout above 16 bits", ErrorOf(UnmarshalHex<TimedRequest>("15 26 00 00 00 01 00 18")),
       "im: malformed message: TimeoutMs"},
  };
  testdata::ExpectMalformed(cases);
}

TEST(ImMessages, ReadRequest) {
  // Attribute paths 0x0/0x28/* and */0x1d/0x3, an event path, an event filter,
  // fabric filtered, a data-version filter, revision 11, and a profile-tagged
  // member that is ignored.
  auto r = UnmarshalHex<ReadRequest>(
      "15 36 00 17 24 02 00 24 03 28 18 17 24 03 1d 24 04 03 18 18"
      " 36 01 17 24 01 00 24 02 28 18 18"
      " 36 02 15 26 01 e8 03 00 00 18 18"
      " 29 03 36 04 15 37 00 24 01 00 24 02 28 18 24 01 09 18 18"
      " 44 01 00 05 24 ff 0b 18");
  // ASSERT is needed wherever a later line dereferences the result; an EXPECT would carry on into
  // an empty one.
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  ASSERT_TRUE(r->AttributeRequests.has_value());
  ASSERT_EQ(r->AttributeRequests->size(), 2u);
  // An omitted path member prints as a star: the first path names no attribute, the second no
  // endpoint.
  EXPECT_EQ((*r->AttributeRequests)[0].String(), "0x0/0x28/*");
  EXPECT_EQ((*r->AttributeRequests)[1].String(), "*/0x1d/0x3");
  ASSERT_TRUE(r->EventRequests.has_value());
  EXPECT_EQ((*r->EventRequests)[0], (EventPath{.Endpoint = 0, .Cluster = 0x28}));
  ASSERT_TRUE(r->EventFilters.has_value());
  // The payload holds this number as e8 03 00 00, low byte first: 0x3e8 is 1000.
  EXPECT_EQ((*r->EventFilters)[0].EventMin, 1000u);
  EXPECT_TRUE(r->FabricFiltered);
  ASSERT_TRUE(r->DataVersionFilters.has_value());
  EXPECT_EQ((*r->DataVersionFilters)[0].DataVersion, 9u);
  // The decoder stores the revision it was sent. The default of 12 applies only when encoding.
  EXPECT_EQ(r->Revision, 11);

  // The smallest accepted read: the one required flag, here false, and a revision of 0.
  auto bare = UnmarshalHex<ReadRequest>("15 28 03 24 ff 00 18");
  ASSERT_TRUE(bare.has_value()) << bare.error().Text();
  // Each optional is tested for presence, so a decoder that turned an absent list into an empty
  // one would fail here.
  EXPECT_FALSE(bare->AttributeRequests || bare->EventRequests || bare->EventFilters || bare->DataVersionFilters);
  EXPECT_EQ(bare->Revision, 0) << "a revision of 0 reads as absent";
}

TEST(ImMessages, SubscribeWriteInvokeTimed) {
  // The payload also carries a member at tag 6, which the decoder must pass over. The ceiling is
  // sent as 2c 01, which is 0x012c, or 300 seconds.
  auto s = UnmarshalHex<SubscribeRequest>("15 29 00 24 01 01 25 02 2c 01 36 03 17 18 18 24 06 05 29 07 18");
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_TRUE(s->KeepSubscriptions);
  EXPECT_EQ(s->MinIntervalFloor, 1);
  EXPECT_EQ(s->MaxIntervalCeiling, 300);
  ASSERT_TRUE(s->AttributeRequests.has_value());
  // The one path in the list has no members at all, yet it decodes and counts as an entry.
  EXPECT_EQ(s->AttributeRequests->size(), 1u);
  EXPECT_FALSE(s->EventRequests.has_value());
  EXPECT_TRUE(s->FabricFiltered);

  // The smallest accepted write: TimedRequest is false and the list is empty. The two optional
  // flags are left out and must read as false.
  auto w = UnmarshalHex<WriteRequest>("15 28 01 36 02 18 18");
  ASSERT_TRUE(w.has_value()) << w.error().Text();
  EXPECT_FALSE(w->SuppressResponse);
  // Present but empty is a valid request; the error table covers the absent list, which is
  // refused.
  ASSERT_TRUE(w->WriteRequests.has_value());
  EXPECT_TRUE(w->WriteRequests->empty());
  EXPECT_FALSE(w->MoreChunkedMessages);

  auto w2 = UnmarshalHex<WriteRequest>(
      "15 29 00 29 01 36 02 15 24 00 03 37 01 24 02 00 24 03 28 24 04 05 18 2c 02 02 68 69 18 18 29 03 18");
  ASSERT_TRUE(w2.has_value()) << w2.error().Text();
  EXPECT_TRUE(w2->SuppressResponse && w2->TimedRequest && w2->MoreChunkedMessages);
  ASSERT_EQ(w2->WriteRequests->size(), 1u);
  EXPECT_EQ((*w2->WriteRequests)[0].DataVersion, 3u);
  // Data comes back as an anonymous element. In the message it is 2c 02 02 68 69, where the first
  // 02 is the context tag. Storing it drops that tag byte and changes the leading 2c to 0c, while
  // the length 02 and the two content bytes stay.
  EXPECT_EQ(ToHex((*w2->WriteRequests)[0].Data), "0c 02 68 69");

  auto inv = UnmarshalHex<InvokeRequest>(
      "15 28 00 28 01 36 02 15 37 00 24 00 01 24 01 06 24 02 01 18 35 01 18 25 02 01 00 18 18 24 ff 0c 18");
  ASSERT_TRUE(inv.has_value()) << inv.error().Text();
  ASSERT_EQ(inv->InvokeRequests->size(), 1u);
  // Refers into inv, so inv must stay alive and unchanged while cd is in use.
  const CommandData& cd = (*inv->InvokeRequests)[0];
  EXPECT_EQ(cd.Path.String(), "0x1/0x6/0x1");
  // An empty structure is still an element, so Fields holds two bytes and is not an empty Value.
  // Its context tag is dropped in the same way as for Data above.
  EXPECT_EQ(ToHex(cd.Fields), "15 18");
  // The reference is sent in two bytes, 01 00, although one would do. The reader checks the
  // number, not the width it was sent in.
  EXPECT_EQ(cd.Ref, 1);
  EXPECT_EQ(inv->Revision, 12);

  auto empty_inv = UnmarshalHex<InvokeRequest>("15 28 00 28 01 36 02 18 18");
  ASSERT_TRUE(empty_inv.has_value());
  EXPECT_TRUE(empty_inv->InvokeRequests->empty());

  auto t = UnmarshalHex<TimedRequest>("15 25 00 e8 03 18");
  ASSERT_TRUE(t.has_value());
  // The timeout bytes e8 03 are 0x03e8, which is 1000.
  EXPECT_EQ(t->TimeoutMs, 1000);

  auto st = UnmarshalHex<StatusResponse>("15 24 00 80 24 ff 0c 18");
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->Status, Status::kInvalidAction);
  // StatusResponse is the one message with both directions, so it alone can make the round trip.
  // The output must equal the input byte for byte, including the revision taken from the payload.
  EXPECT_EQ(MarshalHex(*st), "15 24 00 80 24 ff 0c 18");
}

// Every proper prefix of a valid request is refused.
TEST(ImMessages, EveryTruncationIsRefused) {
  const auto in = FromHex(
      "15 28 00 28 01 36 02 15 37 00 24 00 01 24 01 06 24 02 01 18 35 01 24 00 05 18 25 02 01 00 18 18 24 ff 0c 18");
  // The complete payload must decode first. Otherwise the loop below would pass even if the
  // request were refused for some unrelated reason.
  InvokeRequest ok;
  ASSERT_TRUE(ok.Unmarshal(in).has_value());
  // Runs from the empty payload to one byte short of the full 36. The longest cut loses only the
  // final 18, so every member is complete and just the outer structure is left open.
  for (std::size_t n = 0; n < in.size(); ++n) {
    SCOPED_TRACE(n);
    // Copies exactly n bytes into a buffer of its own, so a decoder that read too far would leave
    // the buffer instead of finding the rest of the valid request.
    const std::vector<std::uint8_t> cut(in.begin(), in.begin() + n);
    InvokeRequest m;
    auto got = m.Unmarshal(cut);
    // Must be an ASSERT, since the next line calls error() on the result.
    ASSERT_FALSE(got.has_value());
    // Matches the sentinel rather than the text, because the detail may differ with the place of
    // the cut.
    EXPECT_TRUE(platform::Is(got.error(), ErrMalformed));
  }
}

}  // namespace
}  // namespace tandrel::im
