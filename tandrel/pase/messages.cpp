/*
 * Turns PASE records into TLV bytes and back, and status reports into a fixed little-endian
 * layout. The TLV decoders go through Top, which parses the payload into a node tree and a map of
 * members by tag, and then check type and length or range before copying. Limits on salt length
 * and iteration count are not applied here but where the values are used. marshalOctets writes the
 * structures that the Pake decoders read.
 */
#include "tandrel/pase/messages.h"

#include <algorithm>

#include "tandrel/pase/decode.h"
#include "tandrel/pase/errors.h"
#include "tandrel/tlv/writer.h"

namespace tandrel::pase {

using internal::FieldMap;
using internal::node;

namespace {

// src must hold at least N bytes, which is not checked here. The decoders ensure it by asking
// fixedBytes for the length of the target array, 32 or 65.
template <std::size_t N>
void CopyTo(std::array<std::uint8_t, N>& dst, const std::vector<std::uint8_t>& src) {
  std::copy_n(src.begin(), N, dst.begin());
}

// Decodes the structure and gathers its members; root must outlive the map.
platform::Result<FieldMap> Top(tlv::ByteView payload, node& root) {
  if (auto r = internal::decodeStruct(payload, root); !r) return platform::Fail(r.error());
  return internal::fields(root);
}

// Tag 5 holds the session parameters in both the request and the response. An absent member gives
// an empty optional; one that is present but malformed is an error and does not count as absent.
platform::Result<std::optional<SessionParams>> OptionalParams(const FieldMap& f) {
  const node* n = f.get(5);
  if (n == nullptr) return std::optional<SessionParams>{};
  auto p = internal::readSessionParams(*n);
  if (!p) return platform::Fail(p.error());
  return std::optional<SessionParams>{*p};
}

}  // namespace

platform::Result<tlv::Bytes> PBKDFParamRequest::Marshal() const {
  tlv::Writer w;
  w.StartStruct(tlv::Tag{});
  w.OctetString(tlv::Context(1), InitiatorRandom);
  w.Uint(tlv::Context(2), InitiatorSessionID);
  w.Uint(tlv::Context(3), PasscodeID);
  w.Bool(tlv::Context(4), HasPBKDFParameters);
  if (Params) Params->Write(w, tlv::Context(5));
  w.End();
  return std::move(w).Finish();
}

platform::Result<void> PBKDFParamRequest::Unmarshal(tlv::ByteView payload) {
  node root;
  auto f = Top(payload, root);
  if (!f) return platform::Fail(f.error());
  auto random = f->fixedBytes(1, 32);
  if (!random) return platform::Fail(random.error());
  // The limit 0xFFFF makes the later cast to 16 bits lossless: 65536 is refused here instead of
  // becoming 0.
  auto sid = f->reqUint(2, 0xFFFF);
  if (!sid) return platform::Fail(sid.error());
  auto pid = f->reqUint(3, 0xFFFF);
  if (!pid) return platform::Fail(pid.error());
  auto has = f->reqBool(4);
  if (!has) return platform::Fail(has.error());
  *this = PBKDFParamRequest{};
  CopyTo(InitiatorRandom, *random);
  InitiatorSessionID = static_cast<std::uint16_t>(*sid);
  PasscodeID = static_cast<std::uint16_t>(*pid);
  HasPBKDFParameters = *has;
  auto params = OptionalParams(*f);
  if (!params) return platform::Fail(params.error());
  Params = *params;
  return {};
}

platform::Result<tlv::Bytes> PBKDFParamResponse::Marshal() const {
  tlv::Writer w;
  w.StartStruct(tlv::Tag{});
  w.OctetString(tlv::Context(1), InitiatorRandom);
  w.OctetString(tlv::Context(2), ResponderRandom);
  w.Uint(tlv::Context(3), ResponderSessionID);
  if (Salt) {
    // A nested structure has its own tag space, so tags 1 and 2 inside it do not clash with the
    // two randoms outside.
    w.StartStruct(tlv::Context(4));
    w.Uint(tlv::Context(1), Iterations);
    w.OctetString(tlv::Context(2), *Salt);
    w.End();
  }
  if (Params) Params->Write(w, tlv::Context(5));
  w.End();
  return std::move(w).Finish();
}

platform::Result<void> PBKDFParamResponse::Unmarshal(tlv::ByteView payload) {
  node root;
  auto f = Top(payload, root);
  if (!f) return platform::Fail(f.error());
  auto irand = f->fixedBytes(1, 32);
  if (!irand) return platform::Fail(irand.error());
  auto rrand = f->fixedBytes(2, 32);
  if (!rrand) return platform::Fail(rrand.error());
  auto sid = f->reqUint(3, 0xFFFF);
  if (!sid) return platform::Fail(sid.error());
  *this = PBKDFParamResponse{};
  // The reset just above matters when a record is reused: a message without member 4 would
  // otherwise keep the Salt and Iterations of an earlier decode.
  CopyTo(InitiatorRandom, *irand);
  CopyTo(ResponderRandom, *rrand);
  ResponderSessionID = static_cast<std::uint16_t>(*sid);
  if (const node* pbkdf = f->get(4)) {
    if (pbkdf->el.Type != tlv::TypeStruct) return platform::Fail(ErrMalformed);
    auto inner = internal::fields(*pbkdf);
    if (!inner) return platform::Fail(inner.error());
    // Accepts the full 32-bit range; on the initiator, a count such as 100001 is refused later by
    // ComputeW0W1.
    auto iterations = inner->reqUint(1, 0xFFFFFFFF);
    if (!iterations) return platform::Fail(iterations.error());
    Iterations = static_cast<std::uint32_t>(*iterations);
    const node* salt = inner->get(2);
    if (salt == nullptr || salt->el.Type != tlv::TypeOctets) return platform::Fail(ErrMalformed);
    // emplace makes Salt set even when the octet string is empty, so "sent but empty" stays
    // distinct from "not sent".
    Salt.emplace(salt->el.Data.begin(), salt->el.Data.end());
  }
  auto params = OptionalParams(*f);
  if (!params) return platform::Fail(params.error());
  Params = *params;
  return {};
}

platform::Result<void> Pake1::Unmarshal(tlv::ByteView payload) {
  node root;
  auto f = Top(payload, root);
  if (!f) return platform::Fail(f.error());
  auto pa = f->fixedBytes(1, 65);
  if (!pa) return platform::Fail(pa.error());
  CopyTo(PA, *pa);
  return {};
}

platform::Result<void> Pake2::Unmarshal(tlv::ByteView payload) {
  node root;
  auto f = Top(payload, root);
  if (!f) return platform::Fail(f.error());
  auto pb = f->fixedBytes(1, 65);
  if (!pb) return platform::Fail(pb.error());
  auto cb = f->fixedBytes(2, 32);
  if (!cb) return platform::Fail(cb.error());
  CopyTo(PB, *pb);
  CopyTo(CB, *cb);
  return {};
}

platform::Result<void> Pake3::Unmarshal(tlv::ByteView payload) {
  node root;
  auto f = Top(payload, root);
  if (!f) return platform::Fail(f.error());
  auto ca = f->fixedBytes(1, 32);
  if (!ca) return platform::Fail(ca.error());
  CopyTo(CA, *ca);
  return {};
}

platform::Result<tlv::Bytes> marshalOctets(std::initializer_list<tlv::ByteView> strings) {
  tlv::Writer w;
  w.StartStruct(tlv::Tag{});
  std::uint8_t tag = 1;
  // Tags follow the argument order: two strings get tags 1 and 2, as Pake2::Unmarshal expects for
  // PB and CB. Swapping arguments would swap the fields on the wire.
  for (tlv::ByteView s : strings) w.OctetString(tlv::Context(tag++), s);
  w.End();
  return std::move(w).Finish();
}

tlv::Bytes StatusReport::Marshal() const {
  tlv::Bytes b;
  // The fixed part is 2 + 4 + 2 bytes. FailureReport, with codes 1, 0 and 2, becomes 01 00 00 00
  // 00 00 02 00.
  b.reserve(8 + Data.size());
  b.push_back(static_cast<std::uint8_t>(GeneralCode));
  b.push_back(static_cast<std::uint8_t>(GeneralCode >> 8));
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(ProtocolID >> (8 * i)));
  b.push_back(static_cast<std::uint8_t>(ProtocolCode));
  b.push_back(static_cast<std::uint8_t>(ProtocolCode >> 8));
  b.insert(b.end(), Data.begin(), Data.end());
  return b;
}

platform::Result<void> StatusReport::Unmarshal(tlv::ByteView p) {
  // Guards the fixed indexes 0 to 7 below. Exactly 8 bytes are valid and leave Data empty.
  if (p.size() < 8) return platform::Fail(ErrMalformed);
  GeneralCode = static_cast<std::uint16_t>(p[0] | p[1] << 8);
  // The bytes are widened before shifting: as a plain int, a top byte of 0x80 or more shifted by
  // 24 would reach the sign bit.
  ProtocolID = static_cast<std::uint32_t>(p[2]) | static_cast<std::uint32_t>(p[3]) << 8 |
               static_cast<std::uint32_t>(p[4]) << 16 | static_cast<std::uint32_t>(p[5]) << 24;
  ProtocolCode = static_cast<std::uint16_t>(p[6] | p[7] << 8);
  Data.assign(p.begin() + 8, p.end());
  return {};
}

bool StatusReport::Success() const { return GeneralCode == 0 && ProtocolID == 0 && ProtocolCode == 0; }

// Builds an error even for a success report, which the handshake needs when success arrives at the
// wrong step.
platform::Error StatusReport::Error() const {
  return platform::Errorf("pase: status general={} protocol={:#x} code=0x{:04x}", GeneralCode, ProtocolID,
                          ProtocolCode);
}

Reply SuccessReport() { return Reply{kOpStatusReport, StatusReport{}.Marshal()}; }

Reply FailureReport() { return Reply{kOpStatusReport, StatusReport{1, 0, 2, {}}.Marshal()}; }

}  // namespace tandrel::pase
