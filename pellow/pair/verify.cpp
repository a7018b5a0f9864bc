/*
 * Answers the accessory's half of pair verify. Handle decodes a body, lets M1 through at any time
 * and M3 only while state_ is 2. m1 leaves the ephemeral keys, the shared secret and the sealing
 * key in members, and m3 needs them to open and check the controller's proof and to derive the
 * session keys. Every refusal goes through refuseVerify, which marks the answer Done and gives no
 * Keys.
 */
#include "pellow/pair/verify.h"

#include "pellow/pair/items.h"
#include "platform/random.h"

namespace pellow::pair {
namespace {

VerifyAnswer refuseVerify(std::uint8_t state, std::uint8_t code) { return {Reply(state, code), std::nullopt, true}; }

}  // namespace

Verify NewVerify(Store& store) { return Verify(store); }

Verify::~Verify() {
  platform::Wipe(shared_);
  platform::Wipe(key_);
}

std::pair<secure::KeyBytes, secure::KeyBytes> SessionKeys(std::span<const std::uint8_t> shared) {
  return {secure::Key(shared, "Control-Salt", "Control-Write-Encryption-Key"),
          secure::Key(shared, "Control-Salt", "Control-Read-Encryption-Key")};
}

VerifyAnswer Verify::Handle(std::span<const std::uint8_t> body) {
  auto in = tlv8::Decode(body);
  if (!in) return refuseVerify(2, kErrUnknown);
  const int s = in->Byte(kItemState);
  if (s == 1) return m1(*in);
  // After M4 state_ is 4, so a second M3 falls through and is refused with kErrUnknown.
  if (s == 3 && state_ == 2) return m3(*in);
  return refuseVerify(UnexpectedState(s), kErrUnknown);
}

VerifyAnswer Verify::m1(const tlv8::Items& in) {
  const auto ctrlPub = in.Get(kItemPublicKey);
  if (ctrlPub.size() != 32) return refuseVerify(2, kErrAuthentication);
  auto kp = NewX25519();
  if (!kp) return refuseVerify(2, kErrUnknown);
  auto shared = X25519(*kp, ctrlPub);
  if (!shared) return refuseVerify(2, kErrAuthentication);

  priv_ = *kp;
  ctrlPub_.assign(ctrlPub.begin(), ctrlPub.end());
  shared_ = *shared;
  platform::Wipe(*shared);
  key_ = secure::Key(shared_, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info");

  const std::string accessoryID = store_.AccessoryID();
  PrivateKeyBytes ltsk = store_.PrivateKey();
  // Signed over own key, own identifier, peer's key. m3 expects the same relative order from the
  // controller, so there the two ephemeral keys trade places.
  auto sig = SignEd25519(ltsk, Concat({priv_.Public, Bytes(accessoryID), ctrlPub_}));
  // Wiped before sig is checked, so the local copy is cleared on the failure return too.
  platform::Wipe(ltsk);
  if (!sig) return refuseVerify(2, kErrUnknown);
  auto sealed = secure::Seal(
      key_, "PV-Msg02", tlv8::Encode({tlv8::Text(kItemIdentifier, accessoryID), tlv8::Bytes(kItemSignature, *sig)}));
  if (!sealed) return refuseVerify(2, kErrUnknown);
  state_ = 2;
  return {tlv8::Encode({tlv8::Byte(kItemState, 2), tlv8::Bytes(kItemPublicKey, priv_.Public),
                        tlv8::Bytes(kItemEncryptedData, *sealed)}),
          std::nullopt, false};
}

VerifyAnswer Verify::m3(const tlv8::Items& in) {
  auto plain = secure::Open(key_, "PV-Msg03", in.Get(kItemEncryptedData));
  if (!plain) return refuseVerify(4, kErrAuthentication);
  auto sub = tlv8::Decode(*plain);
  if (!sub) return refuseVerify(4, kErrAuthentication);
  const auto id = sub->Get(kItemIdentifier);
  auto stored = store_.Pairing(std::string_view(reinterpret_cast<const char*>(id.data()), id.size()));
  if (!stored) return refuseVerify(4, kErrAuthentication);
  // The key comes from the store, never from the message, and priv_.Public ties the signature to
  // this exchange's M2.
  if (!VerifyEd25519(stored->PublicKey, Concat({ctrlPub_, id, priv_.Public}), sub->Get(kItemSignature))) {
    return refuseVerify(4, kErrAuthentication);
  }
  auto [read, write] = SessionKeys(shared_);
  state_ = 4;
  return {tlv8::Encode({tlv8::Byte(kItemState, 4)}),
          Keys{read, write, std::move(*stored), std::vector<std::uint8_t>(shared_.begin(), shared_.end())}, true};
}

}  // namespace pellow::pair
