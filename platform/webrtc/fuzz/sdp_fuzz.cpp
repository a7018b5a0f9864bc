#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/webrtc/sdp.h"

namespace sdp = platform::webrtc::sdp;

// Whatever parses must read as a remote description without trouble, give
// an answer that parses, and write out to text that parses back to the same
// value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto d = sdp::Parse(std::string(reinterpret_cast<const char*>(data), size));
  if (!d) return 0;
  const std::vector<platform::webrtc::Codec> codecs = {
      {.MimeType = "video/H265", .ClockRate = 90000, .Channels = 0, .PayloadType = 99, .Fmtp = "",
       .Feedback = {"nack", "nack pli"}},
      {.MimeType = "audio/opus", .ClockRate = 48000, .Channels = 2, .PayloadType = 110, .Fmtp = "", .Feedback = {}},
  };
  (void)sdp::ReadRemote(*d, codecs);
  sdp::LocalTransport local{.Ufrag = "u", .Password = "p", .FingerprintAlgorithm = "sha-256",
                            .Fingerprint = "00", .Setup = "active", .Candidates = {}};
  std::vector<sdp::LocalTrack> tracks;
  for (const auto& c : codecs) {
    tracks.push_back({.Codec = c, .Mid = "0", .TrackID = "t", .StreamID = "s", .CName = "c"});
  }
  // Near the size limit, CR LF line ends and echoed mids may take a text
  // over it: only what fits must parse back.
  auto answer = sdp::BuildAnswer(*d, local, tracks);
  if (answer && answer->size() <= sdp::kMaxBytes && !sdp::Parse(*answer)) std::abort();
  std::string text = sdp::Write(*d);
  if (text.size() > sdp::kMaxBytes) return 0;
  auto again = sdp::Parse(text);
  if (!again || !(*again == *d)) std::abort();
  return 0;
}
