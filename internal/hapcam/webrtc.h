#pragma once
// Live view over WebRTC for a secure-video camera: the service "8033" Home's
// hub writes to, and one rtcSession ("remote view") per view it asks for.
//
// One view: the hub solicits an offer ("8053"); the camera makes a peer
// connection that sends H.265 and Opus, gathers its host candidates and
// replies with the SDP offer (capped to the camera's settings by addRID),
// the candidates and a 32-byte SFrame base key. The hub answers ("8054");
// once the connection is up the session starts the camera's live stream and
// sends every access unit and Opus packet sealed with SFrame, cut into RTP
// packets behind a one-byte flags header. The hub may send a new offer
// ("8058"), announce talk-back keys ("805C") and close the view ("8056").
// A view also ends when the connection drops, the stream ends, nobody
// connects within 60 s, or the camera closes. At most 6 run at once.
//
//   remote rtc(settings, camOn, globalOn);         // held by the secure part
//   ServicePtr svc = rtc.service(weakCam, videoTiers, audioTiers, sensor);
//   ... rtc.active(); rtc.stopAll("the helper stopped");
//
// Timers (60 s reap, 10 s key frames, 2 s between requested key frames) run
// on the camera's clock.
//
// Thread-safety: the write handlers may run on several HAP connection tasks
// at once; the peer connection's callbacks, the RTCP readers, the media run
// and the driver's sink calls run on tasks of their own. remote's mu guards
// the session table; a session's vmu guards its video path and talk-back
// keys, amu its audio path. No lock is held while the peer connection, the
// source or a stream is called, and the two media locks never nest.
// Lifetime: remote lives in the camera's secure part. A session borrows the
// camera: its tasks run on the camera's task group, and the camera stops
// every session and waits for those tasks before it goes.
// Errors: unreadable or malformed writes fail with HAP status -70410;
// refusals are status bytes in the replies.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/hapcam/camera.h"
#include "internal/hapcam/secure.h"
#include "pellow/camera/webrtc.h"
#include "pellow/sframe/sframe.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/rtp/packet.h"
#include "platform/webrtc/peer.h"

namespace brivanta::hapcam {

// The SDP offer text with the video capped to the camera's settings:
// bandwidth lines after the video section's connection line, and a
// restriction identifier with its header extension and a simulcast line at
// the section's end. Text without a video section comes back as it was.
[[nodiscard]] std::string addRID(std::string_view sdp, const Secure& s);

// The NAL units of Annex B bytes, each behind its length as 4 bytes
// big-endian; delimiters (type 35) and units of one byte or less left out.
[[nodiscard]] std::vector<std::uint8_t> avcc(std::span<const std::uint8_t> annexB);

// An SFrame sender of one RTP stream: key ID 256, its key derived from the
// session's base key and the stream's SSRC, the counter at 0.
[[nodiscard]] platform::Result<pellow::sframe::Sender> streamSender(pellow::sframe::Suite suite,
                                                                    std::span<const std::uint8_t> base,
                                                                    std::uint32_t ssrc);

// A queue of key-frame requests with room for one: a request while one is
// pending is dropped. Each carries the time it came, so that its spacing
// from the last key frame does not depend on when the run gets to it.
class keyRequests {
 public:
  // Never waits; false when one is pending already.
  bool put(platform::Clock::Time at);
  // The pending request, taken; none when there is none.
  [[nodiscard]] std::optional<platform::Clock::Time> take();
  // Calls wake (at once when a request is pending) when one comes; cleared
  // by the next watch or by unwatch.
  void watch(platform::CancelFunc wake);
  void unwatch();
  [[nodiscard]] bool pending() const;

 private:
  mutable std::mutex mu_;
  std::optional<platform::Clock::Time> req_;  // guarded by mu_
  platform::CancelFunc wake_;                 // guarded by mu_
};

// One remote view.
class rtcSession : public std::enable_shared_from_this<rtcSession> {
 public:
  static constexpr std::uint64_t kKeyID = 256;
  static constexpr std::size_t kPiece = 1199;  // frame bytes per RTP packet, behind the flags byte

  rtcSession(Camera& cam, const SessionID& id, std::unique_ptr<platform::webrtc::PeerConnection> pc);
  ~rtcSession();
  rtcSession(const rtcSession&) = delete;
  rtcSession& operator=(const rtcSession&) = delete;

  // "remote view" and the first 4 bytes of the ID in hex.
  [[nodiscard]] std::string String() const;

  // The answer to a new offer from the viewer: the local description after
  // applying it.
  [[nodiscard]] platform::Result<std::string> answer(const std::string& offer);
  // The media run, started on "connected"; a second start does nothing.
  void run();
  // Reads a sender's RTCP until the connection is gone; picture-loss and
  // full-intra requests go into keys.
  void readRTCP(platform::webrtc::RTPSender& sender);
  // Ends the session once; later calls do nothing.
  void stop(std::string_view reason);

  // The session sink's H265 and Audio functions.
  void hevc(std::span<const std::uint8_t> unit, std::uint32_t time);
  void audio(const platform::rtp::RtpPacket& p);
  // Sends a sealed frame as RTP packets on track from sequence number seq,
  // all stamped ts, the marker on the last when marker is wanted; the next
  // sequence number. Requires the stream's media lock held.
  std::uint16_t write(platform::webrtc::LocalTrack& track, std::span<const std::uint8_t> sealed, std::uint32_t ts,
                      bool marker, std::uint16_t seq);

  // Fixed after newRemote has made the session.
  Camera& cam;
  const SessionID id;
  std::unique_ptr<platform::webrtc::PeerConnection> pc;
  std::shared_ptr<platform::webrtc::LocalTrack> vt, at;
  std::uint32_t vSSRC = 0, aSSRC = 0;
  // What the camera's stream is asked for.
  struct wanted {
    int Width = 0, Height = 0, Kbps = 0;
  } settings;
  // Takes the session out of the remote's table at stop; set before the
  // stack can call back.
  std::function<void(const rtcSession&)> forget;

  std::atomic<bool> answered{false};
  std::atomic<bool> started{false};
  keyRequests keys;
  std::mutex reapMu;
  platform::Clock::Timer reap;  // guarded by reapMu; set by newRemote, stopped by run and stop
  std::once_flag once;
  // Ends when the session stops.
  platform::Context done = platform::Context::Background();

  // The video path, and the talk-back keys Home announced.
  std::mutex vmu;
  std::optional<pellow::sframe::Sender> vs;
  std::uint16_t vSeq = 0;
  std::uint32_t vTSOff = 0;
  bool vBased = false;
  int frames = 0;
  std::set<std::uint64_t> talkKeys;

  // The audio path.
  std::mutex amu;
  std::optional<pellow::sframe::Sender> as;
  std::uint16_t aSeq = 0;
  std::uint32_t aTSOff = 0;
  bool aBased = false;

 private:
  platform::CancelFunc closeDone_;
};

// The WebRTC service of one camera and its sessions.
class remote {
 public:
  static constexpr int kMaxSessions = 6;

  // set: the camera's settings after defaults (NewPeer included); camOn and
  // globalOn: its switches. All outlive the remote.
  remote(const Secure& set, const std::atomic<bool>& camOn, const std::atomic<bool>& globalOn);

  // Builds the "8033" service; its handlers hold the camera weakly.
  ServicePtr service(const std::weak_ptr<Camera>& cam, const std::vector<std::uint8_t>& videoTiers,
                     const std::vector<std::uint8_t>& audioTiers, const SensorID& sensor);

  // The write handlers: written bytes in, reply bytes out; an error only for
  // a request that does not parse.
  [[nodiscard]] platform::Result<std::vector<std::uint8_t>> solicitOffer(Camera& cam, std::span<const std::uint8_t> b);
  [[nodiscard]] platform::Result<std::vector<std::uint8_t>> provideAnswer(std::span<const std::uint8_t> b);
  [[nodiscard]] platform::Result<std::vector<std::uint8_t>> reoffer(std::span<const std::uint8_t> b);
  [[nodiscard]] platform::Result<std::vector<std::uint8_t>> webrtcControl(std::span<const std::uint8_t> b);
  [[nodiscard]] platform::Result<std::vector<std::uint8_t>> updateSession(std::span<const std::uint8_t> b);

  // A new session and the offer to send.
  struct made {
    std::shared_ptr<rtcSession> session;
    pellow::camera::Offer offer;
  };
  [[nodiscard]] platform::Result<made> newRemote(Camera& cam);

  [[nodiscard]] std::shared_ptr<rtcSession> get(const SessionID& id) const;
  [[nodiscard]] int active() const;
  [[nodiscard]] std::vector<std::shared_ptr<rtcSession>> all() const;
  void stopAll(std::string_view reason);

  // The two codecs the peer connection offers.
  [[nodiscard]] static std::vector<platform::webrtc::Codec> remoteCodecs();
  // The peer connection's configuration: those codecs, host candidates only.
  [[nodiscard]] static platform::webrtc::Config remoteAPI();

  std::atomic<bool> on{true};  // "8041" of the service
  CharPtr count;               // "8057"

 private:
  // Removes s when it is still the session under its ID, and publishes the
  // count.
  void forget(const rtcSession& s);
  // Sets count to the number of sessions.
  void publishCount();

  // Fixed after construction.
  const Secure& set_;
  const std::atomic<bool>& camOn_;
  const std::atomic<bool>& globalOn_;

  // Lock order: countMu_, then mu_.
  std::mutex countMu_;  // orders the updates of count
  mutable std::mutex mu_;
  std::map<SessionID, std::shared_ptr<rtcSession>> sessions_;  // guarded by mu_
};

}  // namespace brivanta::hapcam
