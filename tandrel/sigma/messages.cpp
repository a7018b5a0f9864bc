/*
 * Turns the handshake messages and the signed and encrypted structures into TLV and back. Encoders
 * write straight from the members; decoders parse the payload into a tree, read it through one
 * fields object and look at its bad flag once, after the last read. Only then are the optionals of
 * required members dereferenced. Some members, such as session IDs and Params, are assigned before
 * that check, so a decoded value counts only when unmarshal succeeds.
 */
#include "tandrel/sigma/messages.h"

#include <algorithm>

#include "tandrel/ccm/ccm.h"
#include "tandrel/sigma/errors.h"
#include "tandrel/tlv/node.h"
#include "tandrel/tlv/writer.h"

namespace tandrel::sigma {
namespace {

// fields reads the members of one decoded message and remembers whether any
// was bad or a required one missing; the message then is malformed as a
// whole.
class fields {
 public:
  // Keeps a reference, so the node must outlive this object; each decoder holds it in a local
  // declared first.
  explicit fields(const tlv::Node& n) : n_(n) {}

  [[nodiscard]] bool bad() const { return bad_; }

  // An octet string of min to max bytes; nullopt when absent or bad.
  std::optional<ByteView> bytes(std::uint8_t tag, std::size_t min, std::size_t max, bool required) {
    // The outer result fails on a wrong type or length, the inner optional is empty when the tag
    // is absent. Absence alone sets bad_ only for a required member.
    auto v = n_.Bytes(tag, min, max);
    if (!v || (required && !*v)) {
      bad_ = true;
      return std::nullopt;
    }
    return *v;
  }

  template <std::size_t N>
  std::optional<std::array<std::uint8_t, N>> fixed(std::uint8_t tag, bool required) {
    // With min and max both N the copy below fills out exactly; a 31-byte value for fixed<32> is
    // bad, not padded.
    auto v = bytes(tag, N, N, required);
    if (!v) return std::nullopt;
    std::array<std::uint8_t, N> out{};
    std::copy(v->begin(), v->end(), out.begin());
    return out;
  }

  std::uint16_t uint16(std::uint8_t tag) {
    // 65535 is the largest value taken; 65536 sets bad_. The tag is required, unlike in params,
    // and the 0 returned on failure only fills the slot until the decode is refused.
    auto v = n_.Uint(tag, 0xFFFF);
    if (!v || !*v) {
      bad_ = true;
      return 0;
    }
    return static_cast<std::uint16_t>(**v);
  }

  std::optional<pase::SessionParams> params(std::uint8_t tag) {
    const tlv::Node* p = n_.Field(tag);
    // Absent parameters are fine and leave bad_ alone; parameters that are present but do not
    // parse spoil the message.
    if (p == nullptr) return std::nullopt;
    auto v = pase::ParseSessionParams(*p);
    if (!v) {
      bad_ = true;
      return std::nullopt;
    }
    return *v;
  }

 private:
  const tlv::Node& n_;
  bool bad_ = false;
};

platform::Result<tlv::Node> decode(ByteView payload) {
  auto n = tlv::DecodeStruct(payload);
  // The TLV error is replaced here, so callers see ErrMalformed whatever the cause.
  if (!n) return platform::Fail(ErrMalformed);
  return n;
}

void writeParams(tlv::Writer& w, std::uint8_t tag, const std::optional<pase::SessionParams>& p) {
  if (p) p->Write(w, tlv::Context(tag));
}

}  // namespace

platform::Result<Bytes> sigma1::marshal() const {
  tlv::Writer w;
  w.StartStruct(tlv::Tag{});
  w.OctetString(tlv::Context(1), InitiatorRandom);
  w.Uint(tlv::Context(2), InitiatorSessionID);
  w.OctetString(tlv::Context(3), DestinationID);
  w.OctetString(tlv::Context(4), InitiatorEphPubKey);
  writeParams(w, 5, Params);
  if (ResumptionID) {
    w.OctetString(tlv::Context(6), *ResumptionID);
    // An unset MIC goes out as 16 zero bytes, so the pair that unmarshal insists on is complete.
    w.OctetString(tlv::Context(7), InitiatorResumeMIC.value_or(MIC16{}));
  }
  w.End();
  return std::move(w).Finish();
}

platform::Result<void> sigma1::unmarshal(ByteView payload) {
  auto n = decode(payload);
  if (!n) return platform::Fail(n.error());
  fields f(*n);
  auto random = f.fixed<32>(1, true);
  InitiatorSessionID = f.uint16(2);
  auto dest = f.fixed<32>(3, true);
  auto eph = f.fixed<65>(4, true);
  Params = f.params(5);
  ResumptionID = f.fixed<16>(6, false);
  InitiatorResumeMIC = f.fixed<16>(7, false);
  // Tags 6 and 7 are each optional to the reader, so their pairing is checked here: one without
  // the other is malformed.
  if (f.bad() || ResumptionID.has_value() != InitiatorResumeMIC.has_value()) return platform::Fail(ErrMalformed);
  InitiatorRandom = *random;
  DestinationID = *dest;
  InitiatorEphPubKey = *eph;
  return {};
}

platform::Result<Bytes> sigma2::marshal() const {
  tlv::Writer w;
  w.StartStruct(tlv::Tag{});
  w.OctetString(tlv::Context(1), ResponderRandom);
  w.Uint(tlv::Context(2), ResponderSessionID);
  w.OctetString(tlv::Context(3), ResponderEphPubKey);
  w.OctetString(tlv::Context(4), Encrypted2);
  writeParams(w, 5, Params);
  w.End();
  return std::move(w).Finish();
}

platform::Result<void> sigma2::unmarshal(ByteView payload) {
  auto n = decode(payload);
  if (!n) return platform::Fail(n.error());
  fields f(*n);
  auto random = f.fixed<32>(1, true);
  ResponderSessionID = f.uint16(2);
  auto eph = f.fixed<65>(3, true);
  auto enc = f.bytes(4, kMinEncrypted, kMaxEncrypted, true);
  Params = f.params(5);
  if (f.bad()) return platform::Fail(ErrMalformed);
  ResponderRandom = *random;
  ResponderEphPubKey = *eph;
  Encrypted2.assign(enc->begin(), enc->end());
  return {};
}

platform::Result<Bytes> sigma2Resume::marshal() const {
  tlv::Writer w;
  w.StartStruct(tlv::Tag{});
  w.OctetString(tlv::Context(1), ResumptionID);
  w.OctetString(tlv::Context(2), Sigma2ResumeMIC);
  w.Uint(tlv::Context(3), ResponderSessionID);
  writeParams(w, 4, Params);
  w.End();
  return std::move(w).Finish();
}

platform::Result<void> sigma2Resume::unmarshal(ByteView payload) {
  auto n = decode(payload);
  if (!n) return platform::Fail(n.error());
  fields f(*n);
  auto id = f.fixed<16>(1, true);
  auto mic = f.fixed<16>(2, true);
  ResponderSessionID = f.uint16(3);
  Params = f.params(4);
  if (f.bad()) return platform::Fail(ErrMalformed);
  ResumptionID = *id;
  Sigma2ResumeMIC = *mic;
  return {};
}

platform::Result<Bytes> tbe::marshal() const {
  tlv::Writer w;
  w.StartStruct(tlv::Tag{});
  w.OctetString(tlv::Context(1), NOC);
  if (ICAC) w.OctetString(tlv::Context(2), *ICAC);
  w.OctetString(tlv::Context(3), Signature);
  if (ResumptionID) w.OctetString(tlv::Context(4), *ResumptionID);
  w.End();
  return std::move(w).Finish();
}

platform::Result<void> tbe::unmarshal(ByteView payload, bool needResumptionID) {
  auto n = decode(payload);
  if (!n) return platform::Fail(n.error());
  fields f(*n);
  auto noc = f.bytes(1, 1, 400, true);
  // The minimum of 0 lets an empty ICAC through; it is turned into absence below.
  auto icac = f.bytes(2, 0, 400, false);
  auto sig = f.fixed<64>(3, true);
  ResumptionID = f.fixed<16>(4, needResumptionID);
  if (f.bad()) return platform::Fail(ErrMalformed);
  NOC.assign(noc->begin(), noc->end());
  // Clears an ICAC left from an earlier decode into the same object; without it a message with
  // none would keep the old one.
  ICAC.reset();
  if (icac && !icac->empty()) ICAC = Bytes(icac->begin(), icac->end());
  Signature = *sig;
  return {};
}

platform::Result<Bytes> sigma3Marshal(ByteView encrypted) {
  tlv::Writer w;
  w.StartStruct(tlv::Tag{});
  w.OctetString(tlv::Context(1), encrypted);
  w.End();
  return std::move(w).Finish();
}

platform::Result<Bytes> sigma3Unmarshal(ByteView payload) {
  auto n = decode(payload);
  if (!n) return platform::Fail(n.error());
  fields f(*n);
  auto enc = f.bytes(1, kMinEncrypted, kMaxEncrypted, true);
  if (f.bad()) return platform::Fail(ErrMalformed);
  return Bytes(enc->begin(), enc->end());
}

std::optional<Bytes> tbs(ByteView noc, const std::optional<Bytes>& icac, ByteView own_eph, ByteView peer_eph) {
  tlv::Writer w;
  w.StartStruct(tlv::Tag{});
  w.OctetString(tlv::Context(1), noc);
  // Leaving the tag out when there is no ICAC matters: signer and verifier must build the same
  // bytes or the signature fails.
  if (icac) w.OctetString(tlv::Context(2), *icac);
  w.OctetString(tlv::Context(3), own_eph);
  w.OctetString(tlv::Context(4), peer_eph);
  w.End();
  auto out = std::move(w).Finish();
  if (!out) return std::nullopt;
  return std::move(*out);
}

platform::Result<std::unique_ptr<platform::Aead>> aead(ByteView key) {
  auto block = platform::NewAes(key);
  if (!block) return platform::Fail(block.error());
  // The 13 matches the length of the nonce labels, such as NCASE_Sigma2N, and the 16 is the tag
  // that kMinEncrypted counts on.
  return ccm::New(std::move(*block), 13, 16);
}

}  // namespace tandrel::sigma
