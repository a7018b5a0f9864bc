/*
 * Runs the accessory's half of pair setup as a small state machine. Handle matches the state in
 * the request with state_ and passes the items to m1, m3 or m5, each of which moves state_ on by
 * two when it succeeds. m1 creates the SRP server, m3 checks the client proof with it and derives
 * key_, and m5 uses both to open the controller's message, store the pairing and seal the reply.
 */
#include "pellow/pair/setup.h"

#include "pellow/pair/crypto.h"
#include "pellow/pair/items.h"
#include "pellow/tlv8/tlv8.h"
#include "platform/random.h"

namespace pellow::pair {
namespace {

constexpr std::size_t kSaltSize = 16;

Answer refuse(std::uint8_t state, std::uint8_t code) { return {Reply(state, code), true}; }

}  // namespace

Setup NewSetup(Store& store, std::string code) { return Setup(store, std::move(code)); }

Setup::~Setup() { platform::Wipe(key_); }

Answer Setup::Handle(std::span<const std::uint8_t> body) {
  auto in = tlv8::Decode(body);
  // A broken body has no state to answer to, so the reply follows this side's progress: state_ 0
  // gives 2, 2 gives 4 and 4 gives 6.
  if (!in) return refuse(static_cast<std::uint8_t>(state_ + 2), kErrUnknown);
  const int s = in->Byte(kItemState);
  // A message is taken only when its state is one above state_, so m3 and m5 can rely on srv_
  // being set.
  if (s == 1 && state_ == 0) return m1(*in);
  if (s == 3 && state_ == 2) return m3(*in);
  if (s == 5 && state_ == 4) return m5(*in);
  return refuse(UnexpectedState(s), kErrUnknown);
}

Answer Setup::m1(const tlv8::Items& in) {
  const int method = in.Byte(kItemMethod);
  if (method != kMethodPairSetup && method != kMethodPairSetupAuth) return refuse(2, kErrUnknown);
  std::array<std::uint8_t, kSaltSize> salt{};
  if (!platform::SecureRandom(salt)) return refuse(2, kErrUnknown);
  const auto v = srp::Verifier(salt, kSetupUser, code_);
  auto srv = srp::NewServer(kSetupUser, salt, v, std::nullopt);
  if (!srv) return refuse(2, kErrUnknown);
  srv_.emplace(std::move(*srv));
  state_ = 2;
  return {tlv8::Encode({tlv8::Byte(kItemState, 2), tlv8::Bytes(kItemSalt, salt),
                        tlv8::Bytes(kItemPublicKey, srv_->PublicKey())}),
          false};
}

Answer Setup::m3(const tlv8::Items& in) {
  // A refused public key leaves failed_ clear; only a wrong proof sets it.
  if (!srv_->SetClientKey(in.Get(kItemPublicKey))) return refuse(4, kErrAuthentication);
  auto m2 = srv_->Verify(in.Get(kItemProof));
  if (!m2) {
    failed_ = true;
    return refuse(4, kErrAuthentication);
  }
  key_ = secure::Key(srv_->SessionKey(), "Pair-Setup-Encrypt-Salt", "Pair-Setup-Encrypt-Info");
  state_ = 4;
  return {tlv8::Encode({tlv8::Byte(kItemState, 4), tlv8::Bytes(kItemProof, *m2)}), false};
}

Answer Setup::m5(const tlv8::Items& in) {
  auto plain = secure::Open(key_, "PS-Msg05", in.Get(kItemEncryptedData));
  if (!plain) return refuse(6, kErrAuthentication);
  auto sub = tlv8::Decode(*plain);
  if (!sub) return refuse(6, kErrAuthentication);
  const auto id = sub->Get(kItemIdentifier);
  const auto ltpk = sub->Get(kItemPublicKey);
  if (id.empty() || ltpk.size() != 32) return refuse(6, kErrAuthentication);

  const auto K = srv_->SessionKey();
  const auto ctrlX = secure::Key(K, "Pair-Setup-Controller-Sign-Salt", "Pair-Setup-Controller-Sign-Info");
  // ctrlX comes from this exchange's session key, so a signature made for another exchange does
  // not verify.
  if (!VerifyEd25519(ltpk, Concat({ctrlX, id, ltpk}), sub->Get(kItemSignature))) {
    return refuse(6, kErrAuthentication);
  }

  Pairing p{std::string(id.begin(), id.end()), std::vector<std::uint8_t>(ltpk.begin(), ltpk.end()), true};
  // There is no comparison with a stored key: a known identifier gets the new key and becomes
  // admin.
  if (!store_.AddPairing(p)) return refuse(6, kErrMaxPeers);
  paired_ = std::move(p);

  PrivateKeyBytes priv = store_.PrivateKey();
  const std::string accessoryID = store_.AccessoryID();
  const auto accPub = std::span<const std::uint8_t>(priv).subspan(32);
  const auto accX = secure::Key(K, "Pair-Setup-Accessory-Sign-Salt", "Pair-Setup-Accessory-Sign-Info");
  auto sig = SignEd25519(priv, Concat({accX, Bytes(accessoryID), accPub}));
  // accPub is a view into priv, so this has to be encoded before priv is wiped.
  const auto subOut = tlv8::Encode({tlv8::Text(kItemIdentifier, accessoryID), tlv8::Bytes(kItemPublicKey, accPub),
                                    tlv8::Bytes(kItemSignature, sig ? std::span<const std::uint8_t>(*sig)
                                                                    : std::span<const std::uint8_t>())});
  // Wiped ahead of the checks, so the failure returns below leave no key in this buffer either.
  platform::Wipe(priv);
  if (!sig) return refuse(6, kErrUnknown);
  auto sealed = secure::Seal(key_, "PS-Msg06", subOut);
  if (!sealed) return refuse(6, kErrUnknown);
  state_ = 6;
  return {tlv8::Encode({tlv8::Byte(kItemState, 6), tlv8::Bytes(kItemEncryptedData, *sealed)}), true};
}

}  // namespace pellow::pair
