#pragma once
// A live view of a Ring camera: a WebRTC call between this program and the
// camera, set up over Ring's signalling service. Live fetches a signalling
// ticket over REST, opens the signalling WebSocket, offers a call with a
// send-and-receive Opus section (talk-back) and a receive-only H.264 section,
// and hands every received RTP packet to the camera engine's sink. retryLive
// wraps the calls of one live view: when Ring closes a call because the
// camera did not join (code 8) it places the call again, up to 3 calls.
//
//   auto s = ring::retryLive(ctx, [&](const platform::Context& c) -> platform::Result<std::shared_ptr<ring::liveCall>> {
//     auto call = ring::Live(c, client, logf, camera, sink, opts);
//     if (!call) return platform::Fail(call.error());
//     return std::shared_ptr<ring::liveCall>(*call);
//   }, "Front door", logf);
//   (*s)->KeyFrame();  (*s)->Talk(opusPacket);  (*s)->Close();
//
// The signalling ticket is a credential: the signalling URL holds it, so it
// reaches no log line and no error text.
//
// Thread-safety: every member of a call and of the stream may be called from
// any task. Lifetime: a call and the stream are shared by the camera engine
// and their own tasks; the sink's functions are called until the call has
// ended (Done), and the Client must outlive the call's placement (Live) only.
// Errors: errLiveClosed ("ring: live view closed"); CloseError values ("ring:
// live view closed by Ring: <code> <text>", found with platform::As); "ring:
// live view is turned off for this camera"; "ring: no signalling ticket";
// "ring: peer <state>"; the ticket request's, the dial's and the WebRTC
// layer's errors as they come.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/hapcam/source.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::drivers::ring {

class Client;
struct Camera;

// A call closed locally, or closed by Ring without a reason code.
extern const platform::Error errLiveClosed;  // "ring: live view closed"

// Ring closed the call with a reason. Code 8: the camera did not join.
struct CloseError {
  int Code = 0;
  std::string Text;
};
[[nodiscard]] platform::Error closeError(int code, std::string text);

// Where the signalling service and the STUN servers are, and (for tests) how
// they are reached.
struct LiveOptions {
  // Host name of the signalling service, reached as wss on port 443.
  std::string SignallingHost = "api.prod.signalling.ring.devices.a2z.com";
  // "host:port" of the STUN servers; empty: host candidates only.
  std::vector<std::string> STUNServers = {"stun.kinesisvideo.us-east-1.amazonaws.com:443",
                                          "stun.kinesisvideo.us-east-2.amazonaws.com:443",
                                          "stun.kinesisvideo.us-west-2.amazonaws.com:443",
                                          "stun.l.google.com:19302"};
  // Fixed routes "HOST:PORT:TO-HOST:TO-PORT" for the signalling socket (TLS
  // still checks HOST, against the roots of the client's Cloud).
  std::vector<std::string> ConnectTo;
  // IPv4 addresses for the call's host candidates; empty: every interface.
  std::vector<std::string> LocalAddresses;
  // Paces pings, the dial limit and the retry wait; null: the system's.
  platform::Clock* clock = nullptr;
};

// The options of the environment: BRIVANTA_RING_SIGNALLING_HOST replaces
// the signalling host and BRIVANTA_RING_STUN (comma-separated "host:port",
// "none" for none) the STUN servers; for running the program against a fake
// service, BRIVANTA_RING_SIGNALLING_CONNECT_TO gives routes and
// BRIVANTA_RING_LIVE_ADDRESSES the candidates' addresses (both
// comma-separated); the defaults otherwise.
[[nodiscard]] LiveOptions LiveOptionsFromEnvironment();

// What the retry wrapper needs of one call.
class liveCall {
 public:
  virtual ~liveCall() = default;
  // Ends the call (its Err becomes errLiveClosed unless it had ended).
  virtual void Close() = 0;
  // Ends when the call has ended, for whatever reason.
  [[nodiscard]] virtual platform::Context Done() const = 0;
  // What ended the call; none while it runs.
  [[nodiscard]] virtual std::optional<platform::Error> Err() const = 0;
  // Asks the camera for a key frame (nothing before the video arrived).
  virtual void KeyFrame() = 0;
  // One Opus RTP packet of talk-back audio, 48 kHz time stamps.
  virtual void Talk(hapcam::RtpPacket p) = 0;
};

// The signalling ticket: POST on the location API host's
// "/api/v1/clap/ticket/request/signalsocket". Errors: the client's; "ring: no
// signalling ticket" for an empty one.
[[nodiscard]] platform::Result<std::string> SignalTicket(const platform::Context& ctx, Client& c);

// The signalling URL: "wss://<host>:443/ws?api_version=4.0&auth_type=
// ring_solutions&client_id=ring_site-<new uuid>&token=<ticket>". Holds the
// ticket: never into a log or an error.
[[nodiscard]] std::string signalURL(const std::string& host, const std::string& ticket);

// Places one call to the camera, feeding sink's Video and Audio (either may
// be empty). Errors as the header says; the call is not placed again.
[[nodiscard]] platform::Result<std::shared_ptr<liveCall>> Live(const platform::Context& ctx, Client& c,
                                                               platform::LogFunc logf, const Camera& cam,
                                                               hapcam::Sink sink, const LiveOptions& opts = {});

// Places one call; what retryLive is given.
using LiveDialFunc = std::function<platform::Result<std::shared_ptr<liveCall>>(const platform::Context&)>;

// The live view as the camera engine's stream: the first call placed with
// dial (its error returned as is), placed again 2 s after Ring closed it
// with code 8, 3 calls in all, logged "ring <camera>: the camera didn't join
// the live view; asking again (<n> of 3)". The stream's Done ends once the
// view has ended for good; ctx ending closes it.
[[nodiscard]] platform::Result<std::shared_ptr<hapcam::Stream>> retryLive(const platform::Context& ctx,
                                                                          LiveDialFunc dial, std::string camera,
                                                                          platform::LogFunc logf,
                                                                          platform::Clock* clock = nullptr);

}  // namespace brivanta::drivers::ring
