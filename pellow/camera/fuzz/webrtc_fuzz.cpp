// Feeds arbitrary bytes to every parser of what the hub writes to a camera's
// WebRTC service: solicit-offer requests, answers, re-offers, session
// updates and control commands. Beyond "no crash, no read out of bounds": an
// answer that parses must come back the same through an offer, which carries
// the session, the SDP and the candidates in the same items (an m-line index
// as its low 16 bits, as the offer writes it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "pellow/camera/webrtc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellow::camera;
  const std::span<const std::uint8_t> in(data, size);

  if (auto a = ParseAnswer(in)) {
    Answer want = *a;
    for (Candidate& c : want.Candidates) c.MLine = c.MLine < 0 ? -1 : (c.MLine & 0xFFFF);
    const bool zeroSession = want.Session == SessionID{};
    Offer o;
    o.Session = want.Session;
    o.SDP = want.SDP;
    o.Candidates = want.Candidates;
    auto back = ParseAnswer(o.Encode());
    // The offer leaves out an all-zero session and an empty SDP, which an
    // answer requires.
    if (zeroSession || want.SDP.empty()) {
      if (back) std::abort();
    } else if (!back || !(*back == want)) {
      std::abort();
    }
  }

  (void)ParseSolicitOffer(in);
  (void)ParseReoffer(in);
  (void)ParseSessionUpdate(in);
  (void)ParseWebRTCControl(in);
  return 0;
}
