#pragma once
// PeerConnection: a media-only WebRTC peer (RFC 8829 offer/answer, RFC 8445
// ICE over UDP/IPv4, DTLS 1.2 with the use_srtp extension, SRTP and SRTCP,
// one BUNDLE transport with RTCP multiplexed). It sends RTP tracks and reads
// the RTCP its viewer sends back, and it receives media on the transceivers
// of its own offer that receive (a send-and-receive track, a receive-only
// section) and, answering a remote offer, on the receive-only sections that
// take what the remote sends; it opens no data channel (an application m-line in a remote
// offer is refused in the answer). Sender reports go out for every sending
// track, and the last packets of each track are kept to answer NACKs.
//
//   auto pc = webrtc::NewPeerConnection({.Codecs = {h265, opus}});
//   auto video = (*pc)->AddTrack({.Codec = h265, .ID = "video", .StreamID = "s"});
//   (*pc)->OnICECandidate([&](std::optional<webrtc::ICECandidate> c) {...});
//   (*pc)->OnConnectionStateChange([&](webrtc::PeerState s) {...});
//   auto offer = (*pc)->CreateOffer();
//   (*pc)->SetLocalDescription(webrtc::SDPType::kOffer, *offer);
//   (*pc)->WaitGatheringComplete(ctx);
//   ... send (*pc)->LocalDescription(), apply the viewer's answer ...
//   video.Track->WriteRTP(packet);   // SSRC and payload type filled in
//
// Thread-safety: every member may be called from any task. The callbacks run
// on the layer's own tasks, one at a time, and may call back into the peer
// (including Close, which then finishes on another task).
// Lifetime: Close ends the connection and its tasks; the destructor closes
// and waits, so it must not run inside one of the peer's callbacks.
// Tracks and senders stay valid objects after Close: writes fail with
// ErrClosedPipe and ReadRTCP with ErrClosedPipe.
// Errors: "webrtc: ..." texts; ErrClosedPipe compared by identity.
// Limits: 16 transceivers; 64 RTCP batches queued per sender (the oldest
// dropped); the last 512 packets of each track kept for NACKs. A sender
// report goes out for each track about once a second; no receiver report.
// Received media: a packet goes to the receiving transceiver whose
// negotiated payload type it carries; packets of other payload types
// (retransmissions, FEC) are dropped.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/rtp/packet.h"
#include "platform/rtp/rtp.h"
#include "platform/webrtc/types.h"

namespace platform::webrtc {

// Writing to a track or reading a sender's RTCP once the connection is gone.
extern const Error ErrClosedPipe;  // "webrtc: the connection is closed"

enum class PeerState { kNew, kConnecting, kConnected, kDisconnected, kFailed, kClosed };
enum class SDPType { kOffer, kAnswer };

struct Config {
  // "host:port" of STUN servers for server-reflexive candidates (the
  // agent's rules: ice.h); none: host candidates only.
  std::vector<std::string> STUNServers;
  // ICE servers as signalling hands them out: their STUN servers join the
  // ones above, their TURN servers give relayed candidates.
  std::vector<ICEServer> ICEServers = {};
  // The codecs of the media engine: tracks must use one of them, and an
  // answer accepts only these.
  std::vector<Codec> Codecs;
  // IPv4 addresses to gather host candidates on; empty: every up interface
  // but loopback. Tests pass "127.0.0.1".
  std::vector<std::string> LocalAddresses;
  // The largest datagram the connection reads; larger ones are dropped.
  // 0: no bound of its own.
  std::size_t ReceiveMTU = 0;
  // Paces the sender reports and gives their wall-clock time; unset: the
  // system clock. Outlives the peer.
  platform::Clock* clock = nullptr;
};

// A sending track: takes whole RTP packets and fills in the SSRC and the
// negotiated payload type (and the header extensions the answer mapped).
class LocalTrack {
 public:
  virtual ~LocalTrack() = default;
  [[nodiscard]] virtual Result<void> WriteRTP(const rtp::RtpPacket& p) = 0;
};

// The sending side of one transceiver.
class RTPSender {
 public:
  virtual ~RTPSender() = default;
  [[nodiscard]] virtual std::uint32_t SSRC() const = 0;
  // The next batch of RTCP packets the viewer sent about this sender's
  // stream (reports, PLI, FIR, NACK); blocks until one comes, and fails with
  // ErrClosedPipe once the connection is gone.
  [[nodiscard]] virtual Result<std::vector<rtp::RTCPPacket>> ReadRTCP() = 0;
};

enum class Direction { kSendOnly, kSendRecv };

struct TrackInit {
  webrtc::Codec Codec;           // MimeType, ClockRate and Channels pick the engine's codec
  std::string ID;        // track ID ("video")
  std::string StreamID;  // media stream ID
  // kSendRecv: the track's section also receives (offers only).
  webrtc::Direction Direction = Direction::kSendOnly;
};

// A remote track as its first packet brings it.
struct RemoteTrack {
  std::string Kind;      // "audio", "video"
  std::string Mid;       // of its section
  webrtc::Codec Codec;   // the engine's, with the payload type negotiated
  std::uint32_t SSRC = 0;
};

// Takes each received RTP packet of one remote track.
using RTPFunc = std::function<void(const rtp::RtpPacket&)>;

struct Transceiver {
  std::shared_ptr<LocalTrack> Track;
  std::shared_ptr<RTPSender> Sender;
};

class PeerConnection {
 public:
  virtual ~PeerConnection() = default;

  // A send-only transceiver for a new track. Before the first offer only.
  [[nodiscard]] virtual Result<Transceiver> AddTrack(const TrackInit& t) = 0;

  // A receive-only section offering every engine codec of kind ("video":
  // H.264 and its retransmission codec...), in the order of the engine; or,
  // answering a remote offer, the next section of that kind the remote
  // sends on, answered recvonly. Before the first offer or answer only.
  [[nodiscard]] virtual Result<void> AddRecvOnly(const std::string& kind) {
    (void)kind;
    return Fail(Error("webrtc: this peer does not receive"));
  }
  // Called on the receive task when the first packet of a remote track
  // arrives; the function it returns (empty: drop them) is handed that packet
  // and every later one of the track, on the same task, in arrival order.
  // Both may write RTCP, but must not wait for the peer's other tasks.
  virtual void OnTrack(std::function<RTPFunc(const RemoteTrack&)> fn) { (void)fn; }
  // Sends RTCP packets (such as a PictureLoss for a remote track) as one
  // compound; nothing before the connection is up.
  [[nodiscard]] virtual Result<void> WriteRTCP(const std::vector<rtp::RTCPPacket>& pkts) {
    (void)pkts;
    return Fail(Error("webrtc: this peer does not send RTCP"));
  }

  // Called for each local candidate as it is gathered, and once with none
  // when gathering ends.
  virtual void OnICECandidate(std::function<void(const std::optional<ICECandidate>&)> fn) = 0;
  virtual void OnConnectionStateChange(std::function<void(PeerState)> fn) = 0;

  [[nodiscard]] virtual Result<std::string> CreateOffer() = 0;
  [[nodiscard]] virtual Result<std::string> CreateAnswer() = 0;
  // Setting the first local description starts gathering.
  [[nodiscard]] virtual Result<void> SetLocalDescription(SDPType type, const std::string& sdp) = 0;
  [[nodiscard]] virtual Result<void> SetRemoteDescription(SDPType type, const std::string& sdp) = 0;
  // The local description with the candidates gathered so far; empty before
  // SetLocalDescription.
  [[nodiscard]] virtual std::string LocalDescription() const = 0;
  [[nodiscard]] virtual Result<void> AddICECandidate(const ICECandidate& c) = 0;

  // True once gathering has ended and the OnICECandidate callback has been
  // handed every candidate and the end; false when ctx ends first. From
  // inside a callback, true once gathering has ended.
  virtual bool WaitGatheringComplete(const Context& ctx) = 0;

  // Ends the connection (state kClosed) and waits for its tasks, unless
  // called from one of them, when the waiting happens on a task of its own.
  virtual void Close() = 0;
};

[[nodiscard]] Result<std::unique_ptr<PeerConnection>> NewPeerConnection(const Config& cfg);

}  // namespace platform::webrtc
