#pragma once
// SDP (RFC 8866) as WebRTC peers write it (RFC 8829): a small codec for the
// session description, and the offer and answer a media-only, send-only
// peer makes. Lines the model has no field for are kept in order as
// attributes, so a description read and written again keeps them.
//
//   auto d = sdp::Parse(text);               // "sdp: ..." on malformed input
//   std::string again = sdp::Write(*d);      // lines joined by CR LF
//   auto offer = sdp::BuildOffer(local, tracks);
//   auto answer = sdp::BuildAnswer(*remoteOffer, local, tracks);
//   auto remote = sdp::ReadRemote(*d, codecs);  // what the transport needs of it
//
// Thread-safety: plain values and pure functions.
// Errors: "sdp: ..." texts naming the line or the missing attribute.
// Limits: a description of more than 64 KiB, 2000 lines or 16 media
// sections is refused.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/webrtc/types.h"

namespace platform::webrtc::sdp {

inline constexpr std::size_t kMaxBytes = 64 * 1024;
inline constexpr std::size_t kMaxLines = 2000;
inline constexpr std::size_t kMaxMedia = 16;

struct Attribute {
  std::string Key;    // "rtcp-mux", "fmtp"...
  std::string Value;  // what follows the first colon; empty for a flag
  friend bool operator==(const Attribute&, const Attribute&) = default;
};

struct Media {
  std::string Kind;                  // "video", "audio", "application"
  std::uint16_t Port = 0;            // 0: refused
  std::string Proto;                 // "UDP/TLS/RTP/SAVPF"
  std::vector<std::string> Formats;  // payload types as text, or "webrtc-datachannel"
  std::vector<std::string> Lines;    // c=, b= lines of the section, whole
  std::vector<Attribute> Attributes; // every a= line of the section, in order
  friend bool operator==(const Media&, const Media&) = default;
};

struct Description {
  std::vector<std::string> SessionLines;  // v=, o=, s=, t= ... lines, whole
  std::vector<Attribute> Attributes;      // session-level a= lines
  std::vector<sdp::Media> Media;
  friend bool operator==(const Description&, const Description&) = default;
};

[[nodiscard]] Result<Description> Parse(const std::string& text);
[[nodiscard]] std::string Write(const Description& d);

// The first value of an attribute, or none.
[[nodiscard]] std::optional<std::string> Find(const std::vector<Attribute>& attrs, const std::string& key);

// What this side puts into its descriptions about its transport.
struct LocalTransport {
  std::string Ufrag, Password;
  std::string FingerprintAlgorithm, Fingerprint;
  std::string Setup;                     // "actpass" in offers, "active" or "passive" in answers
  std::vector<std::string> Candidates;   // attribute values, added to the first section
  bool GatheringDone = false;            // adds "end-of-candidates"
  std::uint64_t SessionID = 0, Version = 2;
};

// One local transceiver: a track that sends ("sendonly", "sendrecv"), or a
// section that only receives ("recvonly": no track, no SSRC or msid lines).
struct LocalTrack {
  webrtc::Codec Codec;
  std::string Mid;  // "0", "1"...
  std::string TrackID, StreamID, CName;
  std::uint32_t SSRC = 0;
  std::string Direction = "sendonly";
  // Further codecs an offer lists after Codec, for receiving ("video/rtx").
  std::vector<webrtc::Codec> More;
};

// What a negotiated remote description gives the transport and the senders.
struct RemoteMedia {
  std::string Mid;
  std::string Kind;
  bool Refused = false;                // port 0, or no codec of ours
  std::optional<webrtc::Codec> Codec;          // our codec with the payload type the remote takes
  std::vector<std::string> Feedback;   // rtcp-fb values for that payload type
  int MidExtension = 0;                // extmap ID of urn:ietf:params:rtp-hdrext:sdes:mid, 0: none
  int RIDExtension = 0;                // extmap ID of ...:sdes:rtp-stream-id, 0: none
  std::string RID;                     // the first "a=rid:" ID, empty: none
  std::string Direction;               // "sendrecv", "sendonly", "recvonly", "inactive"
};

struct Remote {
  std::string Ufrag, Password;
  webrtc::Fingerprint Fingerprint;
  std::string Setup;                   // "actpass", "active", "passive"
  std::vector<ICECandidate> Candidates;
  bool GatheringDone = false;
  std::vector<RemoteMedia> Media;      // in m-line order
};

// The offer: one BUNDLEd section per track, rtcp-mux, the track's codec
// (then More) with its feedback, in the track's direction; SSRC and msid
// lines for the tracks that send.
[[nodiscard]] std::string BuildOffer(const LocalTransport& local, const std::vector<LocalTrack>& tracks);
// The answer to a remote offer: each audio or video section the remote will
// receive is matched with the next unused local track of its kind and the
// first of our codecs it lists (same name, clock rate and channels), with
// the remote's payload type; every other section (application, nothing to
// send) is answered refused with port 0.
//   - A section is sent to when the offer's direction is sendrecv or
//     recvonly, its port is not 0 (or it is bundle-only), and it is in the
//     offer's BUNDLE group (without a group: the first such section only,
//     as one transport serves all). It is answered sendonly.
//   - A receive-only local track (Direction "recvonly") takes, in the same
//     way, a section whose direction is sendrecv or sendonly, answered
//     recvonly without SSRC or msid.
//   - A refused section keeps the offer's kind, proto and formats, with
//     a=mid, a=inactive for audio and video, and the offer's sctp-port for
//     a data channel (some peers fail an answer without it); no transport.
//   - Setup: passive to an active offer, active to a passive one; to
//     actpass (or none) local.Setup when "passive", else active. Another
//     value is an error.
//   - Feedback is the track's values the offer lists for the payload type;
//     rtcp-rsize only when offered; the offer's sdes:mid extmap is kept.
//   - Candidates go into the first section sent to; LocalTrack.Mid is not
//     used (the offer's mids are).
[[nodiscard]] Result<std::string> BuildAnswer(const Description& offer, const LocalTransport& local,
                                              const std::vector<LocalTrack>& tracks);
// The transport and media of a remote offer or answer, matched against the
// engine's codecs. Errors name what is missing ("sdp: no ice-ufrag").
// Transport attributes come from the first section not refused that has
// them, else the session level. Candidates are those of the one transport
// in use: the first section in the BUNDLE group's order (in m-line order
// without a group) that is not refused, else the first whose port is not
// 0. Among several payload types of a codec, the one with the same format
// parameters (in any order and case) wins, else the first listed.
[[nodiscard]] Result<Remote> ReadRemote(const Description& d, const std::vector<Codec>& codecs);

}  // namespace platform::webrtc::sdp
