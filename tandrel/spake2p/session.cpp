/*
 * Runs one side of a SPAKE2+ exchange, prover or verifier, up to a confirmed 16-byte key. state_
 * enforces the order Share, Finish, Confirm, Key, and a call out of turn gives ErrOutOfOrder. The
 * constructor starts the transcript hash th_; Finish adds both shares and the computed secrets,
 * then splits the digest into the session key and the source of the confirmation keys. The role
 * decides which constant blinds which share, so the two sides mirror each other.
 */
#include "tandrel/spake2p/session.h"

#include <algorithm>
#include <string_view>

#include "tandrel/spake2p/curve.h"

namespace tandrel::spake2p {

const platform::Error ErrOutOfOrder = platform::Error::Sentinel("spake2p: call out of order");
const platform::Error ErrConfirmationFailed = platform::Error::Sentinel("spake2p: key confirmation failed");

namespace {

// Bounds the retries in Share, so a source that gives only zeros ends in an error and not in an
// endless loop. A second draw is very rare, as the group order is just under 2^256.
constexpr int kMaxDraws = 64;

// Every transcript item is its length in 8 bytes little-endian, then itself.
void Item(platform::Sha256& h, std::span<const std::uint8_t> b) {
  // The length keeps neighbouring items apart: "ab", "c" and "a", "bc" would otherwise hash alike.
  std::array<std::uint8_t, 8> len{};
  const std::uint64_t n = b.size();
  for (int i = 0; i < 8; ++i) len[i] = static_cast<std::uint8_t>(n >> (8 * i));
  h.Write(len);
  h.Write(b);
}

}  // namespace

Session::Session(Role role, std::span<const std::uint8_t> context, std::span<const std::uint8_t> prover_id,
                 std::span<const std::uint8_t> verifier_id)
    : role_(role) {
  // Both sides must pass the same context and the IDs in prover, verifier order whatever their own
  // role, or their digests differ and confirmation fails.
  Item(th_, context);
  Item(th_, prover_id);
  Item(th_, verifier_id);
  Item(th_, curve::M());
  Item(th_, curve::N());
}

Session::Session(Session&& o) noexcept = default;
Session& Session::operator=(Session&& o) noexcept = default;

Session::~Session() { wipe(); }

// A session can be destroyed in any state, so this repeats the wipes Finish may have done. ke_ has
// to last until here because Key reads it.
void Session::wipe() {
  platform::Wipe(w0_);
  platform::Wipe(w1_);
  platform::Wipe(xy_);
  platform::Wipe(z_);
  platform::Wipe(v_);
  platform::Wipe(ke_);
  platform::Wipe(kc_a_);
  platform::Wipe(kc_b_);
}

platform::Result<Session> NewProverSession(std::span<const std::uint8_t> context,
                                           std::span<const std::uint8_t> prover_id,
                                           std::span<const std::uint8_t> verifier_id, std::span<const std::uint8_t> w0,
                                           std::span<const std::uint8_t> w1) {
  // InRange also refuses any length but 32, which the fixed-size copies below rely on.
  if (!curve::InRange(w0) || !curve::InRange(w1)) return platform::Fail("spake2p: w0 or w1 out of range");
  Session s(Session::Role::kProver, context, prover_id, verifier_id);
  std::copy_n(w0.begin(), 32, s.w0_.begin());
  std::copy_n(w1.begin(), 32, s.w1_.begin());
  return s;
}

platform::Result<Session> NewVerifierSession(std::span<const std::uint8_t> context,
                                             std::span<const std::uint8_t> prover_id,
                                             std::span<const std::uint8_t> verifier_id, const Verifier& verifier) {
  if (!curve::InRange(verifier.W0)) return platform::Fail("spake2p: verifier w0 out of range");
  auto l = curve::DecodePoint(verifier.L);
  if (!l) return platform::Fail(l.error());
  Session s(Session::Role::kVerifier, context, prover_id, verifier_id);
  s.w0_ = verifier.W0;
  s.l_ = *l;
  return s;
}

platform::Result<Share65> Session::Share(const platform::RandomReader& rand) {
  if (state_ != State::kCreated) return platform::Fail(ErrOutOfOrder);
  curve::Scalar k{};
  bool found = false;
  for (int i = 0; i < kMaxDraws && !found; ++i) {
    if (auto r = rand(k); !r) {
      platform::Wipe(k);
      return platform::Fail(r.error());
    }
    found = curve::InRange(k);
  }
  if (!found) {
    platform::Wipe(k);
    return platform::Fail("spake2p: random source keeps giving out-of-range scalars");
  }
  if (!curve::InRange(k)) return platform::Fail("spake2p: ephemeral scalar out of range");
  const curve::Point& blind = role_ == Role::kProver ? curve::M() : curve::N();
  // The share is k·G + w0·M for the prover and k·G + w0·N for the verifier. A peer with the same
  // w0 can take the second term off again.
  auto share = curve::Mul(&k, &w0_, &blind);
  if (!share) {
    platform::Wipe(k);
    return platform::Fail(share.error());
  }
  // Members change only once the share exists, so after an error the state is still kCreated and
  // Share can be called again.
  xy_ = k;
  platform::Wipe(k);
  share_ = *share;
  state_ = State::kShareSent;
  return share_;
}

platform::Result<Mac32> Session::Finish(std::span<const std::uint8_t> peer_share) {
  if (state_ != State::kShareSent) return platform::Fail(ErrOutOfOrder);
  auto peer = curve::DecodePoint(peer_share);
  if (!peer) return platform::Fail(peer.error());
  const bool prover = role_ == Role::kProver;
  // Removes the peer's blinding. With equal w0 on both sides, this leaves the peer's ephemeral
  // scalar times G.
  auto t = curve::SubMul(*peer, w0_, prover ? curve::N() : curve::M());
  if (!t) {
    if (platform::Is(t.error(), curve::ErrIdentity)) return platform::Fail("spake2p: peer share is degenerate");
    return platform::Fail(t.error());
  }
  // Both sides reach x·y·G here. A different w0 raises no error at this point; it shows only when
  // the MACs are compared.
  auto z = curve::Mul(nullptr, &xy_, &*t);
  if (!z) return platform::Fail(z.error());
  // Both branches give w1·y·G: the prover multiplies the unblinded y·G by w1, the verifier
  // multiplies L = w1·G by its own y.
  auto v = prover ? curve::Mul(nullptr, &w1_, &*t) : curve::Mul(nullptr, &xy_, &l_);
  if (!v) return platform::Fail(v.error());

  // x is the prover's share and y the verifier's on both sides, so the two transcripts have the
  // same order.
  const Share65& x = prover ? share_ : *peer;
  const Share65& y = prover ? *peer : share_;
  // Working on a copy keeps th_ as the constructor left it if a later step fails.
  platform::Sha256 th = th_;
  Item(th, x);
  Item(th, y);
  Item(th, *z);
  Item(th, *v);
  Item(th, w0_);
  platform::Sha256Digest k = th.Sum();
  platform::Wipe(*z);
  platform::Wipe(*v);
  std::array<std::uint8_t, 32> kc{};
  constexpr std::string_view kInfo = "ConfirmationKeys";
  // Digest bytes 0 to 15 feed HKDF and bytes 16 to 31 become the session key. The HKDF output is
  // halved too, first the prover's MAC key, then the verifier's.
  auto r = platform::Hkdf(platform::Hash::kSha256, std::span(k).first(16), {},
                          {reinterpret_cast<const std::uint8_t*>(kInfo.data()), kInfo.size()}, kc);
  if (!r) {
    platform::Wipe(k);
    return platform::Fail(r.error());
  }
  std::copy_n(k.begin() + 16, 16, ke_.begin());
  std::copy_n(kc.begin(), 16, kc_a_.begin());
  std::copy_n(kc.begin() + 16, 16, kc_b_.begin());
  platform::Wipe(k);
  platform::Wipe(kc);
  platform::Wipe(xy_);
  platform::Wipe(w1_);

  peer_ = *peer;
  th_ = std::move(th);
  // Each side's MAC covers the other side's share. The own one is returned for sending, and the
  // one expected from the peer is kept for Confirm.
  const Mac32 c_a = platform::HmacSha256(kc_a_, y);
  const Mac32 c_b = platform::HmacSha256(kc_b_, x);
  peer_confirm_mac_ = prover ? c_b : c_a;
  state_ = State::kFinished;
  return prover ? c_a : c_b;
}

platform::Result<void> Session::Confirm(std::span<const std::uint8_t> peer_mac) {
  if (state_ != State::kFinished) return platform::Fail(ErrOutOfOrder);
  // On a mismatch state_ stays kFinished, so Key still refuses to hand out the key.
  if (!platform::ConstantTimeEqual(peer_mac, peer_confirm_mac_)) return platform::Fail(ErrConfirmationFailed);
  state_ = State::kConfirmed;
  return {};
}

platform::Result<Key16> Session::Key() const {
  if (state_ != State::kConfirmed) return platform::Fail(ErrOutOfOrder);
  return ke_;
}

}  // namespace tandrel::spake2p
