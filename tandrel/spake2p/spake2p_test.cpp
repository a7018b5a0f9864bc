/*
 * Checks the SPAKE2+ code from its scalar arithmetic up to complete handshakes. Fixed vectors pin
 * down Reduce, the verifier encoding, both shares, both MACs and the shared key, while the table
 * tests take limits and malformed input one case at a time and compare exact error texts. Most
 * handshake tests get a prover and a verifier from MakePair and drive them through Share, Finish,
 * Confirm and Key. Blocks and Constant replace the random source where a test must control the
 * scalar or count the draws.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/hash.h"
#include "platform/hex.h"
#include "platform/json.h"
#include "tandrel/spake2p/curve.h"
#include "tandrel/spake2p/session.h"
#include "tandrel/spake2p/verifier.h"

namespace tandrel::spake2p {
namespace {

using Bytes = std::vector<std::uint8_t>;
// A malformed hex literal fails at value(), so bad test data shows up here and not as a wrong
// result later.
Bytes H(std::string_view s) { return platform::HexDecode(s).value(); }
// Takes the characters as they are, without a terminating zero byte, so a salt or context has
// exactly the length of its text.
Bytes S(std::string_view s) { return Bytes(s.begin(), s.end()); }

// These are 16 bytes, the shortest salt that ComputeW0W1 accepts.
const Bytes kSalt = S("SPAKE2P Key Salt");
constexpr std::uint32_t kPasscode = 20202021;
// The group order n is the first value above the legal scalar range 1..n-1, so tests use it as the
// upper bad input and zero as the lower one.
constexpr const char* kOrderHex = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

// A random source that hands out the given blocks in turn, then fails.
platform::RandomReader Blocks(std::vector<Bytes> blocks, int* draws = nullptr) {
  // The lambda is not mutable, so the position sits behind a shared pointer; copies of the reader
  // then carry on through one sequence instead of each starting again.
  auto next = std::make_shared<std::size_t>(0);
  return [blocks, next, draws](std::span<std::uint8_t> out) -> platform::Result<void> {
    // Counted before the check for an empty source, so a draw that fails counts too.
    if (draws) ++*draws;
    if (*next >= blocks.size()) return platform::Fail("test: random source empty");
    const Bytes& b = blocks[(*next)++];
    // The length comes from the request, so each block must hold at least the 32 bytes that Share
    // asks for.
    std::copy_n(b.begin(), out.size(), out.begin());
    return {};
  };
}

// Fills every request with the byte v and does not run out. Unlike in Blocks, draws must not be
// null.
platform::RandomReader Constant(std::uint8_t v, int* draws) {
  return [v, draws](std::span<std::uint8_t> out) -> platform::Result<void> {
    ++*draws;
    std::fill(out.begin(), out.end(), v);
    return {};
  };
}

// Inputs are 40 bytes, the size of one half of the PBKDF2 output, and results are 32 bytes. The
// padding of 16 zero digits brings the 64-digit order up to those 80 digits. The cases n and n + 5
// must wrap to 0 and 5, which a plain copy of the low 32 bytes would get wrong.
TEST(Curve, ReduceModOrder) {
  struct Case {
    const char* name;
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"zero", std::string(80, '0'), "0000000000000000000000000000000000000000000000000000000000000000"},
      {"n itself", std::string(16, '0') + kOrderHex, "0000000000000000000000000000000000000000000000000000000000000000"},
      {"n + 5", std::string(16, '0') + "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632556",
       "0000000000000000000000000000000000000000000000000000000000000005"},
      // (2^320 - 1) mod n, by Python's big integers.
      {"all ones", std::string(80, 'f'), "fffffffe00000001431905529c0166cd22159165b6faae70f756a571fc632550"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::HexEncode(curve::Reduce(H(c.in))), c.want);
  }
}

// The Matter test verifier for passcode 20202021, salt "SPAKE2P Key Salt"
// and 1000 iterations (W0 followed by L, base64), also recomputed with an
// independent big-integer implementation of the same steps.
TEST(Verifier, KnownAnswer) {
  auto w = ComputeW0W1(kPasscode, kSalt, 1000);
  ASSERT_TRUE(w);
  EXPECT_EQ(platform::HexEncode(w->w0), "b96170aae803346884724fe9a3b287c30330c2a660375d17bb205a8cf1aecb35");
  EXPECT_EQ(platform::HexEncode(w->w1), "823d264225e36f4923b43ad64f8c862a30f4a129bbf9ee8074a32d6d67586a90");
  auto v = NewVerifier(kPasscode, kSalt, 1000);
  ASSERT_TRUE(v);
  EXPECT_EQ(platform::json::Base64(v->MarshalBinary()),
            "uWFwqugDNGiEck/po7KHwwMwwqZgN10XuyBajPGuyzUEV/iree4lOrao5GuwnlQ65CJzbeUB49s31EH+NEkg0JVI5MGCQGMMT/"
            "SRPFNRODm3wH/MBiehuFc6FJ/NH6Rmzw==");
  // Verifier has no equality operator, so the round trip is judged by comparing encodings.
  Verifier back;
  ASSERT_TRUE(back.UnmarshalBinary(v->MarshalBinary()));
  EXPECT_EQ(back.MarshalBinary(), v->MarshalBinary());
}

TEST(Verifier, RangesOfSaltAndIterations) {
  struct Case {
    const char* name;
    std::size_t salt;
    std::uint32_t iterations;
    const char* want;  // "" for accepted
  };
  // Each limit is tried one step outside and exactly on it, which catches a < written as <= or the
  // reverse. In the refused cases the other argument is legal, so the error can come from one
  // check alone.
  const Case cases[] = {
      {"salt 15", 15, 1000, "spake2p: salt is 15 bytes, want 16 to 32"},
      {"salt 33", 33, 1000, "spake2p: salt is 33 bytes, want 16 to 32"},
      {"iterations 999", 16, 999, "spake2p: 999 PBKDF2 iterations, want 1000 to 100000"},
      {"iterations 100001", 16, 100001, "spake2p: 100001 PBKDF2 iterations, want 1000 to 100000"},
      {"salt 16, 1000 iterations", 16, 1000, ""},
      {"salt 32, 1000 iterations", 32, 1000, ""},
      {"salt 16, 100000 iterations", 16, 100000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Passcode 1 and a salt of repeated sevens are arbitrary; the ranges depend on the salt's
    // length, not its content.
    auto r = ComputeW0W1(1, Bytes(c.salt, 7), c.iterations);
    if (*c.want == '\0') {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.want);
      // NewVerifier has no range checks of its own and must hand on the error of ComputeW0W1 with
      // its text unchanged.
      EXPECT_EQ(NewVerifier(1, Bytes(c.salt, 7), c.iterations).error().Text(), c.want);
    }
  }
}

TEST(Verifier, UnmarshalRefusesAndLeavesUnchanged) {
  const auto good = NewVerifier(kPasscode, kSalt, 1000)->MarshalBinary();
  // Returns a copy of the good encoding with some bytes overwritten from offset at. Offset 0 hits
  // W0 and offset 32 hits the prefix byte of L; the rest stays valid, so a single check is
  // responsible for each refusal.
  auto with = [&](std::size_t at, const Bytes& bytes) {
    Bytes b(good.begin(), good.end());
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  Bytes off_curve = with(0, {});
  // Byte 96 is the last byte of L's y coordinate. Changing its lowest bit keeps the length and the
  // 0x04 prefix right, so the input gets as far as the curve equation.
  off_curve[96] ^= 1;
  struct Case {
    const char* name;
    Bytes in;
    const char* want;
  };
  const Case cases[] = {
      {"96 bytes", Bytes(good.begin(), good.end() - 1), "spake2p: verifier is 96 bytes, want 97"},
      {"98 bytes", Bytes(98, 1),
       "spake2p: verifier is 98 bytes, want 97"},
      {"w0 zero", with(0, Bytes(32, 0)), "spake2p: verifier w0 out of range"},
      {"w0 equal to n", with(0, H(kOrderHex)), "spake2p: verifier w0 out of range"},
      {"L compressed prefix", with(32, {0x02}), "spake2p: point must be 65 bytes, uncompressed"},
      {"L off the curve", off_curve, "spake2p: point is not on the P-256 curve"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Verifier v;
    // The fill patterns differ from the input, so a partial write would show. The two cases with a
    // bad L matter most: their w0 is valid, and code that stored W0 before decoding L would fail
    // the last comparison.
    v.W0.fill(0x11);
    v.L.fill(0x22);
    const auto before = v.MarshalBinary();
    auto r = v.UnmarshalBinary(c.in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_EQ(v.MarshalBinary(), before);
  }
}

struct Pair {
  Session prover;
  Session verifier;
};

// The verifier is made from kPasscode whatever the argument is, so any other prover_passcode gives
// two sides that disagree. Both identities are empty, and both sides get the same context, which
// they need in order to reach the same keys.
Pair MakePair(std::uint32_t prover_passcode, std::span<const std::uint8_t> context) {
  auto w = ComputeW0W1(prover_passcode, kSalt, 1000);
  auto v = NewVerifier(kPasscode, kSalt, 1000);
  auto p = NewProverSession(context, {}, {}, w->w0, w->w1);
  auto q = NewVerifierSession(context, {}, {}, *v);
  EXPECT_TRUE(p && q);
  return Pair{std::move(*p), std::move(*q)};
}

// Shares, MACs and Ke recomputed with an independent big-integer
// implementation of P-256 and the same transcript and key schedule, for
// fixed scalars x and y and the context SHA-256("test context").
TEST(Session, KnownAnswer) {
  const auto context = platform::Sha256Sum(S("test context"));
  Pair s = MakePair(kPasscode, context);
  // The given scalar lies in 1..n-1, so the first draw is taken and one block is enough. The
  // verifier below works the same way.
  auto x = s.prover.Share(Blocks({H("8b0f3f383905cf3a3bb955ef8fb62e24849dd349a05ca79aafb18041d30cbdb6")}));
  auto y = s.verifier.Share(Blocks({H("2e0895b0e763d6d5a9564433e64ac3cac74ff897f6c3445247ba1bab40082a91")}));
  ASSERT_TRUE(x && y);
  EXPECT_EQ(platform::HexEncode(*x),
            "0453e060f063e36e75c0103bb042c1281d2c71a72be8b297d382d25bb232f4f672"
            "436a3d4cd5f1d72572308aa113d53ace960509eebe6d3cda5a8a5b6b49a9154e");
  EXPECT_EQ(platform::HexEncode(*y),
            "04cfd3997370fb714be2ee327e61b0fe8284254296edbb432cac7bd082dedf5643"
            "2fd49bee52eea799b3efb032bc486646c0e915e1a60a618525f7b744d74701fc");
  auto ca = s.prover.Finish(*y);
  auto cb = s.verifier.Finish(*x);
  ASSERT_TRUE(ca && cb);
  EXPECT_EQ(platform::HexEncode(*ca), "2852176c2fb9bf38e51a38158f8194be05d8441d5f6a2dfd3e355189d36facea");
  EXPECT_EQ(platform::HexEncode(*cb), "f9b8190d460349466cfe0cef30710003a1a723f9bd64679d0d05e95bf72f3c0f");
  // The MACs cross over: the prover checks cB and the verifier checks cA.
  ASSERT_TRUE(s.prover.Confirm(*cb));
  ASSERT_TRUE(s.verifier.Confirm(*ca));
  EXPECT_EQ(platform::HexEncode(s.prover.Key().value()), "8d702d31dd43dde5ca48f0f75ae8fba9");
  EXPECT_EQ(s.verifier.Key().value(), s.prover.Key().value());
}

TEST(Session, RandomRunAgreesAndWrongPasscodeFailsBothSides) {
  const Bytes context = S("ctx");
  // The second round gives the prover 20202022 while the verifier keeps 20202021.
  for (std::uint32_t passcode : {kPasscode, kPasscode + 1}) {
    SCOPED_TRACE(passcode);
    Pair s = MakePair(passcode, context);
    auto x = s.prover.Share(platform::SecureReader());
    auto y = s.verifier.Share(platform::SecureReader());
    ASSERT_TRUE(x && y);
    auto ca = s.prover.Finish(*y);
    auto cb = s.verifier.Finish(*x);
    // Finish succeeds even with the wrong passcode, because the peer's share is still a valid
    // point. The mismatch first becomes visible in Confirm.
    ASSERT_TRUE(ca && cb);
    auto rp = s.prover.Confirm(*cb);
    auto rv = s.verifier.Confirm(*ca);
    if (passcode == kPasscode) {
      ASSERT_TRUE(rp && rv);
      EXPECT_EQ(s.prover.Key().value(), s.verifier.Key().value());
    } else {
      ASSERT_FALSE(rp);
      ASSERT_FALSE(rv);
      EXPECT_TRUE(platform::Is(rp.error(), ErrConfirmationFailed));
      EXPECT_EQ(rv.error().Text(), "spake2p: key confirmation failed");
      // The failed Confirm left the session finished but not confirmed, so Key reports a call out
      // of turn.
      EXPECT_TRUE(platform::Is(s.prover.Key().error(), ErrOutOfOrder)) << "no key without confirmation";
    }
  }
}

// Tries the calls that are out of turn in each state the prover passes through. The refused calls
// must not move the state, or the regular calls between them would fail.
TEST(Session, CallsOutOfOrder) {
  Pair s = MakePair(kPasscode, {});
  // Has the right length and, by its value 4, the right prefix, but is no real share. Expecting
  // ErrOutOfOrder shows that the state is checked before the point is decoded.
  const Bytes share(65, 4);
  EXPECT_TRUE(platform::Is(s.prover.Finish(share).error(), ErrOutOfOrder));
  EXPECT_TRUE(platform::Is(s.prover.Confirm(Bytes(32)).error(), ErrOutOfOrder));
  EXPECT_TRUE(platform::Is(s.prover.Key().error(), ErrOutOfOrder));
  auto x = s.prover.Share(platform::SecureReader());
  ASSERT_TRUE(x);
  EXPECT_TRUE(platform::Is(s.prover.Share(platform::SecureReader()).error(), ErrOutOfOrder));
  EXPECT_TRUE(platform::Is(s.prover.Confirm(Bytes(32)).error(), ErrOutOfOrder));
  auto y = s.verifier.Share(platform::SecureReader());
  auto cb = s.verifier.Finish(*x);
  auto ca = s.prover.Finish(*y);
  ASSERT_TRUE(ca && cb);
  // Finish has derived the key by now, but it must stay out of reach until the peer's MAC has been
  // checked.
  EXPECT_TRUE(platform::Is(s.prover.Key().error(), ErrOutOfOrder));

  // A MAC of the right value but one byte short fails, and the state stays.
  auto r = s.prover.Confirm(std::span(*cb).first(31));
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), ErrConfirmationFailed));
  EXPECT_TRUE(s.prover.Confirm(*cb));
  // Confirm works once; repeating it with the correct MAC is refused as out of turn.
  EXPECT_TRUE(platform::Is(s.prover.Confirm(*cb).error(), ErrOutOfOrder));
}

TEST(Session, BadPeerSharesLeaveStateOne) {
  auto w = ComputeW0W1(kPasscode, kSalt, 1000).value();
  // The verifier's share is y·G + w0·N, and the prover removes w0·N before multiplying. A share
  // equal to w0·N leaves the point at infinity, from which no shared secret can come. w0·M is the
  // mirror case for the verifier.
  const auto w0n = curve::Mul(nullptr, &w.w0, &curve::N()).value();
  const auto w0m = curve::Mul(nullptr, &w.w0, &curve::M()).value();
  Bytes off_curve(w0n.begin(), w0n.end());
  off_curve[64] ^= 1;
  // A prefix and the x coordinate make 33 bytes, the size of a compressed point.
  Bytes compressed(w0n.begin(), w0n.begin() + 33);
  compressed[0] = 0x02;
  struct Case {
    const char* name;
    bool prover;
    Bytes share;
    const char* want;
  };
  const Case cases[] = {
      {"prover gets w0·N", true, Bytes(w0n.begin(), w0n.end()), "spake2p: peer share is degenerate"},
      {"verifier gets w0·M", false, Bytes(w0m.begin(), w0m.end()), "spake2p: peer share is degenerate"},
      {"off the curve", true, off_curve, "spake2p: point is not on the P-256 curve"},
      {"compressed", false, compressed, "spake2p: point must be 65 bytes, uncompressed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair s = MakePair(kPasscode, {});
    // The side under test depends on the case, since a share that is degenerate for one role is
    // not so for the other.
    Session& me = c.prover ? s.prover : s.verifier;
    Session& peer = c.prover ? s.verifier : s.prover;
    ASSERT_TRUE(me.Share(platform::SecureReader()));
    auto r = me.Finish(c.share);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    // Still in state 1: a good share now completes.
    auto good = peer.Share(platform::SecureReader());
    ASSERT_TRUE(good);
    // Both sides hold the same w0 here, so success depends on the refused share having changed
    // neither the state nor the scalar.
    EXPECT_TRUE(me.Finish(*good));
  }
}

TEST(Session, ConstructorRanges) {
  auto w = ComputeW0W1(kPasscode, kSalt, 1000).value();
  const Bytes zero(32, 0), n = H(kOrderHex);
  // Each prover call has one bad argument: w0 zero, w1 equal to n, then w0 of 31 bytes. The shared
  // error text does not tell which one was refused.
  EXPECT_EQ(NewProverSession({}, {}, {}, zero, w.w1).error().Text(), "spake2p: w0 or w1 out of range");
  EXPECT_EQ(NewProverSession({}, {}, {}, w.w0, n).error().Text(), "spake2p: w0 or w1 out of range");
  EXPECT_EQ(NewProverSession({}, {}, {}, Bytes(31, 1), w.w1).error().Text(), "spake2p: w0 or w1 out of range");
  Verifier v = NewVerifier(kPasscode, kSalt, 1000).value();
  Verifier bad_w0 = v;
  bad_w0.W0.fill(0);
  EXPECT_EQ(NewVerifierSession({}, {}, {}, bad_w0).error().Text(), "spake2p: verifier w0 out of range");
  Verifier bad_l = v;
  // L keeps its 65 bytes, so this shows that the prefix is checked and not just the length.
  bad_l.L[0] = 0x03;
  EXPECT_EQ(NewVerifierSession({}, {}, {}, bad_l).error().Text(), "spake2p: point must be 65 bytes, uncompressed");
}

TEST(Session, ScalarDraws) {
  Pair s = MakePair(kPasscode, {});
  int draws = 0;
  // 32 bytes of 0xFF form 2^256 - 1, which is above n, so each draw is rejected until the limit of
  // 64 ends the loop.
  auto r = s.prover.Share(Constant(0xFF, &draws));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "spake2p: random source keeps giving out-of-range scalars");
  EXPECT_EQ(draws, 64);

  // Zero and n are skipped; the third draw is taken.
  draws = 0;
  Bytes one(32, 0);
  one[31] = 1;
  // Reuses the prover whose Share has just failed, which works because a failed call leaves it in
  // its first state. The value 1 is the smallest legal scalar.
  EXPECT_TRUE(s.prover.Share(Blocks({Bytes(32, 0), H(kOrderHex), one}, &draws)));
  EXPECT_EQ(draws, 3);

  const platform::Error broken("test: broken");
  // An error from the random source ends Share and must still be recognisable to the caller, not
  // be replaced by the out-of-range message.
  auto e = s.verifier.Share([&](std::span<std::uint8_t>) -> platform::Result<void> { return platform::Fail(broken); });
  ASSERT_FALSE(e);
  EXPECT_TRUE(platform::Is(e.error(), broken));
}

}  // namespace
}  // namespace tandrel::spake2p
