// Feeds arbitrary bytes to every PASE decoder and, as each kind of message, to
// a fresh Responder and to an Initiator waiting for the response. Beyond "no
// crash, no read out of bounds": a request or response that decodes must
// encode again and decode to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tandrel/pase/handshake.h"
#include "tandrel/pase/messages.h"

namespace {

using namespace tandrel;

const spake2p::Verifier& TestVerifier() {
  static const spake2p::Verifier v = spake2p::NewVerifier(20202021, std::vector<std::uint8_t>(16, 1), 1000).value();
  return v;
}

template <typename M>
void Stable(tlv::ByteView in) {
  M m;
  if (!m.Unmarshal(in)) return;
  auto once = m.Marshal();
  if (!once) std::abort();
  M again;
  if (!again.Unmarshal(*once)) std::abort();
  auto twice = again.Marshal();
  if (!twice || *twice != *once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tlv::ByteView in(data, size);
  Stable<pase::PBKDFParamRequest>(in);
  Stable<pase::PBKDFParamResponse>(in);
  (void)pase::Pake1{}.Unmarshal(in);
  (void)pase::Pake2{}.Unmarshal(in);
  (void)pase::Pake3{}.Unmarshal(in);
  pase::StatusReport report;
  if (report.Unmarshal(in) && report.Marshal() != std::vector<std::uint8_t>(in.begin(), in.end())) std::abort();

  for (std::uint8_t op : {pase::kOpPBKDFParamRequest, pase::kOpPake1, pase::kOpStatusReport}) {
    pase::Responder r;
    r.Verifier = TestVerifier();
    r.Salt.assign(16, 1);
    r.Iterations = 1000;
    r.SessionID = 1;
    r.Rand = platform::SecureReader();
    (void)r.Handle(op, in);
  }
  pase::Initiator i;
  i.Passcode = 20202021;
  i.SessionID = 2;
  i.Rand = platform::SecureReader();
  (void)i.Start();
  (void)i.Handle(pase::kOpPBKDFParamResponse, in);
  return 0;
}
