/*
 * Runs a Responder and an Initiator against each other in memory, with Drive as the transport that
 * carries each reply to the other side. An Edit hook can change messages on their way, so a row
 * can break one thing in an otherwise valid handshake and pin the error text, the reply and the
 * state left behind. Where a test needs a state that Drive runs past, it calls Start and Handle
 * itself. The tables build a fresh pair for each row, because a handshake object serves only once.
 */
#include "tandrel/pase/handshake.h"

#include <gtest/gtest.h>

#include <functional>

#include "tandrel/pase/errors.h"
#include "tandrel/spake2p/session.h"
#include "tandrel/tlv/writer.h"

namespace tandrel::pase {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kPasscode = 20202021;
// Salt and iteration count sit at their lower limits (16 bytes, 1000), next to the 15-byte and 999
// rows that must fail; the low count also keeps PBKDF2 quick.
const Bytes kSalt(16, 0x5A);
constexpr std::uint32_t kIterations = 1000;
// What a side returns after receiving FailureReport(): codes 1, 0 and 2 as StatusReport::Error
// prints them, behind the text of ErrEstablishmentFailed.
constexpr const char* kFailedByReport =
    "pase: session establishment failed: pase: status general=1 protocol=0x0 code=0x0002";

// The verifier must be built from the same salt and iteration count that the responder sends. With
// others the commissioner would derive different w0 and w1, and key confirmation would fail even
// for the right passcode.
Responder NewResponder() {
  Responder r;
  r.Verifier = spake2p::NewVerifier(kPasscode, kSalt, kIterations).value();
  r.Salt = kSalt;
  r.Iterations = kIterations;
  // Differs from the initiator's 0x1111, so that swapped local and peer IDs would show.
  r.SessionID = 0x2222;
  r.Rand = platform::SecureReader();
  return r;
}

Initiator NewInitiator(std::uint32_t passcode = kPasscode) {
  Initiator i;
  i.Passcode = passcode;
  i.SessionID = 0x1111;
  i.Rand = platform::SecureReader();
  return i;
}

// Compares the payload too, since a success report has the same opcode.
bool IsFailureReport(const Reply& r) { return r.Opcode == kOpStatusReport && r.Payload == FailureReport().Payload; }

// Runs a handshake, passing each message through `edit` (opcode, payload) on
// its way; stops at the first error. Returns the errors of both sides and the
// last reply each one sent.
struct Outcome {
  // Only steps taken in Drive's loop are recorded as last replies; the request that Start gives is
  // not among them.
  std::optional<platform::Error> initiator_err, responder_err;
  Reply initiator_last, responder_last;
};

using Edit = std::function<void(std::uint8_t& opcode, Bytes& payload)>;

// An unedited run carries six messages: request 0x20, response 0x21, Pake1 to Pake3 (0x22 to 0x24)
// and the closing report 0x40. The initiator answers that report with Opcode 0, which ends the
// loop.
Outcome Drive(Initiator& i, Responder& r, const Edit& edit = {}) {
  Outcome o;
  Step s = i.Start();
  if (s.err) {
    o.initiator_err = s.err;
    return o;
  }
  Reply msg = s.reply;
  bool to_responder = true;
  while (msg.Opcode != 0) {
    if (edit) edit(msg.Opcode, msg.Payload);
    Step t = to_responder ? r.Handle(msg.Opcode, msg.Payload) : i.Handle(msg.Opcode, msg.Payload);
    (to_responder ? o.responder_last : o.initiator_last) = t.reply;
    if (t.err) {
      (to_responder ? o.responder_err : o.initiator_err) = t.err;
      // The reply still goes out, and the peer handles it.
      if (t.reply.Opcode != 0) {
        // This delivery bypasses edit, and a reply to it is dropped. Its error is kept, which is
        // how the side that found no fault itself is seen to fail on the report.
        Step u = to_responder ? i.Handle(t.reply.Opcode, t.reply.Payload) : r.Handle(t.reply.Opcode, t.reply.Payload);
        if (u.err) (to_responder ? o.initiator_err : o.responder_err) = u.err;
      }
      return o;
    }
    msg = t.reply;
    to_responder = !to_responder;
  }
  return o;
}

TEST(Handshake, CompletesWithEqualKeys) {
  Responder r = NewResponder();
  Initiator i = NewInitiator();
  // Only the initiator sets Params: the device must end up with these values, while the
  // commissioner must see DefaultParams, the fallback of a side that sets none.
  i.Params = SessionParams{1000, 200, 3000, 0, 0, 0, 0};
  EXPECT_FALSE(r.Session());
  EXPECT_FALSE(i.Session());
  Outcome o = Drive(i, r);
  ASSERT_FALSE(o.initiator_err) << o.initiator_err->Text();
  ASSERT_FALSE(o.responder_err) << o.responder_err->Text();
  auto rs = r.Session();
  auto is = i.Session();
  ASSERT_TRUE(rs && is);
  EXPECT_EQ(is->SendKey(), rs->ReceiveKey());
  EXPECT_EQ(is->ReceiveKey(), rs->SendKey());
  // Without this check, one key used in both directions would satisfy the two comparisons above.
  EXPECT_NE(is->SendKey(), is->ReceiveKey());
  EXPECT_EQ(is->Keys.AttestationChallenge, rs->Keys.AttestationChallenge);
  EXPECT_TRUE(is->Initiator);
  EXPECT_FALSE(rs->Initiator);
  EXPECT_EQ(is->LocalSessionID, 0x1111);
  EXPECT_EQ(is->PeerSessionID, 0x2222);
  EXPECT_EQ(rs->LocalSessionID, 0x2222);
  EXPECT_EQ(rs->PeerSessionID, 0x1111);
  EXPECT_EQ(rs->PeerParams, i.Params);
  EXPECT_EQ(is->PeerParams, DefaultParams);

  // Done is final on both sides.
  for (Step s : {r.Handle(kOpPake1, {}), i.Handle(kOpPake2, {})}) {
    // The empty payloads would not decode, so getting ErrUnexpected also shows that the state is
    // checked before the payload.
    ASSERT_TRUE(s.err);
    EXPECT_TRUE(platform::Is(*s.err, ErrUnexpected));
    EXPECT_EQ(s.reply.Opcode, 0);
  }
  // A refused late message must not take the finished session away.
  EXPECT_TRUE(r.Session() && i.Session());
}

TEST(Handshake, WrongPasscodeFailsBothSides) {
  Responder r = NewResponder();
  // Another passcode gives other w0 and w1, yet the messages stay well formed, so the run gets as
  // far as Pake2 and Pake3 is never sent.
  Initiator i = NewInitiator(kPasscode + 1);
  Outcome o = Drive(i, r);
  // The commissioner sees the device's confirmation fail, answers with the
  // failure report, and the device fails on that report.
  ASSERT_TRUE(o.initiator_err);
  EXPECT_TRUE(platform::Is(*o.initiator_err, ErrEstablishmentFailed));
  EXPECT_TRUE(platform::Is(*o.initiator_err, spake2p::ErrConfirmationFailed));
  EXPECT_EQ(o.initiator_err->Text(), "pase: session establishment failed: spake2p: key confirmation failed");
  EXPECT_TRUE(IsFailureReport(o.initiator_last));
  ASSERT_TRUE(o.responder_err);
  EXPECT_EQ(o.responder_err->Text(), kFailedByReport);
  EXPECT_FALSE(r.Session());
  EXPECT_FALSE(i.Session());
}

TEST(Handshake, WrongPake3GetsFailureReport) {
  Responder r = NewResponder();
  Initiator i = NewInitiator();
  Outcome o = Drive(i, r, [](std::uint8_t& op, Bytes& payload) {
    // Pake3 is 37 bytes: structure start, control, tag and length, then 32 bytes of CA and the end
    // marker. Index 35 is the last byte of CA, so the TLV stays valid and the failure comes from
    // key confirmation, not from the decoder.
    if (op == kOpPake3) payload[payload.size() - 2] ^= 1;  // inside CA
  });
  ASSERT_TRUE(o.responder_err);
  EXPECT_EQ(o.responder_err->Text(), "pase: session establishment failed: spake2p: key confirmation failed");
  EXPECT_TRUE(IsFailureReport(o.responder_last));
  ASSERT_TRUE(o.initiator_err);
  EXPECT_EQ(o.initiator_err->Text(), kFailedByReport);
  EXPECT_FALSE(r.Session());
  EXPECT_FALSE(i.Session()) << "the initiator waits for the closing report";
  // At step 5 this report would have completed the handshake; after a failure it no longer can.
  Step again = i.Handle(kOpStatusReport, SuccessReport().Payload);
  EXPECT_TRUE(platform::Is(*again.err, ErrUnexpected));
}

// Responder rows of the failure table, each from a fresh handshake.
TEST(Responder, FailureRows) {
  struct Case {
    const char* name;
    std::function<void(Responder&)> setup;
    Edit edit;
    const char* want;
    bool report;  // answered with the failure report
  };
  // Decodes, changes and encodes the request again, so it stays well formed and only the changed
  // field can cause the failure.
  auto request_with = [](std::function<void(PBKDFParamRequest&)> f) -> Edit {
    // f is captured by value because the returned Edit outlives the parameter.
    return [f](std::uint8_t& op, Bytes& payload) {
      if (op != kOpPBKDFParamRequest) return;
      PBKDFParamRequest req;
      ASSERT_TRUE(req.Unmarshal(payload));
      f(req);
      payload = req.Marshal().value();
    };
  };
  // Limits are tried one step outside: 15 and 33 bytes, 999 and 100001 iterations. The 15-byte row
  // also replaces the request with a lone 0xFF; getting the salt text instead of a decoding error
  // proves that the settings are checked first.
  const Case cases[] = {
      {"no verifier", [](Responder& r) { r.Verifier.reset(); }, {},
       "pase: Responder needs Verifier, SessionID and Rand", true},
      {"session ID 0", [](Responder& r) { r.SessionID = 0; }, {}, "pase: Responder needs Verifier, SessionID and Rand",
       true},
      {"no random source", [](Responder& r) { r.Rand = nullptr; }, {},
       "pase: Responder needs Verifier, SessionID and Rand", true},
      {"salt 15 bytes, before decoding", [](Responder& r) { r.Salt = Bytes(15); },
       [](std::uint8_t&, Bytes& p) { p = {0xFF}; }, "pase: Responder salt or iteration count out of range", true},
      {"salt 33 bytes", [](Responder& r) { r.Salt = Bytes(33); }, {},
       "pase: Responder salt or iteration count out of range", true},
      {"999 iterations", [](Responder& r) { r.Iterations = 999; }, {},
       "pase: Responder salt or iteration count out of range", true},
      {"100001 iterations", [](Responder& r) { r.Iterations = 100001; }, {},
       "pase: Responder salt or iteration count out of range", true},
      {"passcode ID 1", {}, request_with([](PBKDFParamRequest& q) { q.PasscodeID = 1; }), "pase: passcode ID 1, want 0",
       true},
      {"undecodable request", {}, [](std::uint8_t& op, Bytes& p) {
         if (op == kOpPBKDFParamRequest) p.push_back(0);
       },
       "pase: data after the message structure", true},
      {"Pake1 first", {}, [](std::uint8_t& op, Bytes&) {
         if (op == kOpPBKDFParamRequest) op = kOpPake1;
       },
       "pase: unexpected message: opcode 0x22", true},
      {"bad share in Pake1", {}, [](std::uint8_t& op, Bytes& p) {
         // Index 4 follows structure start, control, tag and length, so the share keeps its 65
         // bytes and only its point format is wrong.
         if (op == kOpPake1) p[4] = 0x02;  // the share's 0x04 prefix
       },
       "spake2p: point must be 65 bytes, uncompressed", true},
      {"random source fails", [](Responder& r) {
         // The initiator keeps a working reader, so Start succeeds and the error arises in the
         // responder.
         r.Rand = [](std::span<std::uint8_t>) -> platform::Result<void> { return platform::Fail("test: no random"); };
       },
       {}, "test: no random", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Responder r = NewResponder();
    // Rows with {} hold an empty std::function, which would throw std::bad_function_call if
    // called.
    if (c.setup) c.setup(r);
    Initiator i = NewInitiator();
    Outcome o = Drive(i, r, c.edit);
    ASSERT_TRUE(o.responder_err);
    EXPECT_EQ(o.responder_err->Text(), c.want);
    EXPECT_EQ(IsFailureReport(o.responder_last), c.report);
    EXPECT_FALSE(r.Session());
    // Even a request, the message a new responder waits for, must not restart a failed handshake.
    Step later = r.Handle(kOpPBKDFParamRequest, {});
    EXPECT_TRUE(platform::Is(*later.err, ErrUnexpected)) << "failure is final";
    EXPECT_EQ(later.reply.Opcode, 0);
  }
}

// A report ends the responder's handshake even when its codes are all 0. One that decodes is
// wrapped in ErrEstablishmentFailed; 7 bytes, one below the minimum, give plain ErrMalformed.
TEST(Responder, StatusReportsAlwaysFail) {
  struct Case {
    const char* name;
    int messages_first;  // request handled before the report (0 or 1)
    Bytes report;
    const char* want;
  };
  const Case cases[] = {
      {"success at step 0", 0, SuccessReport().Payload,
       "pase: session establishment failed: pase: status general=0 protocol=0x0 code=0x0000"},
      {"success at step 2", 1, SuccessReport().Payload,
       "pase: session establishment failed: pase: status general=0 protocol=0x0 code=0x0000"},
      {"failure report", 1, FailureReport().Payload, kFailedByReport},
      {"short report", 0, Bytes(7), "pase: malformed message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Responder r = NewResponder();
    Initiator i = NewInitiator();
    if (c.messages_first) {
      Step s = i.Start();
      // Handling the request takes the responder from step 0 to step 2, where these rows start.
      ASSERT_FALSE(r.Handle(s.reply.Opcode, s.reply.Payload).err);
    }
    Step t = r.Handle(kOpStatusReport, c.report);
    ASSERT_TRUE(t.err);
    EXPECT_EQ(t.err->Text(), c.want);
    // A report is not answered with a report, or the two sides could go on answering each other.
    EXPECT_EQ(t.reply.Opcode, 0);
    EXPECT_FALSE(r.Session());
    EXPECT_TRUE(platform::Is(*r.Handle(kOpPake1, {}).err, ErrUnexpected));
  }
}

TEST(Responder, RequestVariants) {
  // A request asking for no PBKDF parameters gets none; session ID 0 is fine.
  Responder r = NewResponder();
  PBKDFParamRequest req;
  req.InitiatorSessionID = 0;
  // True says that the commissioner already has salt and iteration count, so the response leaves
  // them out.
  req.HasPBKDFParameters = true;
  Step s = r.Handle(kOpPBKDFParamRequest, req.Marshal().value());
  ASSERT_FALSE(s.err) << s.err->Text();
  ASSERT_EQ(s.reply.Opcode, kOpPBKDFParamResponse);
  PBKDFParamResponse resp;
  ASSERT_TRUE(resp.Unmarshal(s.reply.Payload));
  EXPECT_FALSE(resp.Salt);
  EXPECT_EQ(resp.ResponderSessionID, 0x2222);
  EXPECT_EQ(resp.Params, DefaultParams);

  // The commissioner cannot go on without them.
  Initiator i = NewInitiator();
  Step start = i.Start();
  PBKDFParamRequest sent;
  ASSERT_TRUE(sent.Unmarshal(start.reply.Payload));
  EXPECT_FALSE(sent.HasPBKDFParameters);
  // resp answered a hand-made request with an all-zero random. With the random that i really sent
  // it passes the echo check, and 0x2222 passes the session ID check, so the missing salt is what
  // fails.
  resp.InitiatorRandom = sent.InitiatorRandom;
  Step t = i.Handle(kOpPBKDFParamResponse, resp.Marshal().value());
  ASSERT_TRUE(t.err);
  EXPECT_EQ(t.err->Text(), "pase: response has no PBKDF parameters");
  EXPECT_TRUE(IsFailureReport(t.reply));
}

// Initiator rows: responses changed on their way back.
TEST(Initiator, FailureRows) {
  auto response_with = [](std::function<void(PBKDFParamResponse&)> f) -> Edit {
    return [f](std::uint8_t& op, Bytes& payload) {
      if (op != kOpPBKDFParamResponse) return;
      PBKDFParamResponse resp;
      ASSERT_TRUE(resp.Unmarshal(payload));
      f(resp);
      payload = resp.Marshal().value();
    };
  };
  struct Case {
    const char* name;
    Edit edit;
    const char* want;
  };
  // The first rows follow the order of checks in Initiator::response. Salt length and iteration
  // count are checked inside spake2p, hence the other text prefix.
  const Case cases[] = {
      {"random not echoed", response_with([](PBKDFParamResponse& r) { r.InitiatorRandom[0] ^= 1; }),
       "pase: response does not echo our random"},
      {"session ID 0", response_with([](PBKDFParamResponse& r) { r.ResponderSessionID = 0; }),
       "pase: device chose session ID 0"},
      {"salt too short", response_with([](PBKDFParamResponse& r) { r.Salt = Bytes(15); }),
       "spake2p: salt is 15 bytes, want 16 to 32"},
      {"too many iterations", response_with([](PBKDFParamResponse& r) { r.Iterations = 100001; }),
       "spake2p: 100001 PBKDF2 iterations, want 1000 to 100000"},
      {"Pake2 in place of the response", [](std::uint8_t& op, Bytes&) {
         if (op == kOpPBKDFParamResponse) op = kOpPake2;
       },
       "pase: unexpected message: opcode 0x23"},
      {"undecodable Pake2", [](std::uint8_t& op, Bytes& p) {
         // Drops the end-of-structure marker, so the reader runs out of input inside an open
         // structure.
         if (op == kOpPake2) p.pop_back();
       },
       "pase: unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Responder r = NewResponder();
    Initiator i = NewInitiator();
    Outcome o = Drive(i, r, c.edit);
    ASSERT_TRUE(o.initiator_err);
    EXPECT_EQ(o.initiator_err->Text(), c.want);
    EXPECT_TRUE(IsFailureReport(o.initiator_last));
    EXPECT_FALSE(i.Session());
    EXPECT_TRUE(platform::Is(*i.Handle(kOpPake2, {}).err, ErrUnexpected));
  }
}

TEST(Initiator, StartAndEarlyMessages) {
  Initiator i = NewInitiator();
  // Refused without failing the object: i stays at step 0 and is started further down.
  Step early = i.Handle(kOpPBKDFParamResponse, {});
  EXPECT_TRUE(platform::Is(*early.err, ErrUnexpected)) << "before Start";
  EXPECT_EQ(early.reply.Opcode, 0);

  Initiator bad = NewInitiator();
  bad.SessionID = 0;
  Step s = bad.Start();
  ASSERT_TRUE(s.err);
  EXPECT_EQ(s.err->Text(), "pase: Initiator needs SessionID and Rand");
  EXPECT_EQ(s.reply.Opcode, 0);
  bad.SessionID = 5;
  EXPECT_FALSE(bad.Start().err) << "a failing Start changes nothing";
  Step twice = bad.Start();
  EXPECT_TRUE(platform::Is(*twice.err, ErrUnexpected));

  // A success report in step 3 fails the commissioner, without a reply.
  Responder r = NewResponder();
  Step req = i.Start();
  Step resp = r.Handle(req.reply.Opcode, req.reply.Payload);
  ASSERT_FALSE(i.Handle(resp.reply.Opcode, resp.reply.Payload).err);
  // Success counts only at step 5, once CB is verified and the keys are set. Accepted here, it
  // would yield a session whose keys were never derived.
  Step rep = i.Handle(kOpStatusReport, SuccessReport().Payload);
  ASSERT_TRUE(rep.err);
  EXPECT_EQ(rep.err->Text(), "pase: session establishment failed: pase: status general=0 protocol=0x0 code=0x0000");
  EXPECT_EQ(rep.reply.Opcode, 0);
  EXPECT_FALSE(i.Session());
}

}  // namespace
}  // namespace tandrel::pase
