#pragma once
// ICEAgent: one ICE stream with one component (RTCP multiplexed, one BUNDLE
// transport) over UDP/IPv4, on libnice. Host candidates on the given
// addresses; server-reflexive ones through the STUN servers given; relayed
// ones through each TURN server given (over UDP, TCP or TLS to the server);
// no mDNS candidates, no ICE-TCP. libnice gathers through one STUN server,
// so when several are given they are all asked at once when the agent is
// made (again every 250 ms), and the first to answer serves (none within a
// second: the first of the list). Servers that can't be used (an IPv6 address, a name
// without an IPv4 address, a malformed entry) are logged and left out. The
// agent runs its GLib main context on a task of its own.
//
//   auto a = ICEAgent::New({.Controlling = true, .LocalAddresses = {"127.0.0.1"}});
//   (*a)->OnCandidate([](const std::string& line) {...});   // "candidate:..."
//   (*a)->OnGatheringDone([] {...});
//   (*a)->OnState([](ICEState s) {...});
//   (*a)->OnReceive([](std::span<const std::uint8_t> datagram) {...});
//   (*a)->Gather();
//   (*a)->SetRemoteCredentials(ufrag, pwd);
//   (*a)->AddRemoteCandidate("candidate:1 1 udp 2130706431 127.0.0.1 40000 typ host");
//   (*a)->Send(bytes);                                       // once connected
//
// Thread-safety: every member may be called from any task. Callbacks run on
// the agent's task, one at a time; they may call Send and the other members
// but not Close.
// Lifetime: Close (or the destructor) stops the task and waits for it; no
// callback runs after it returns.
// Errors: "ice: ..." texts.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/webrtc/types.h"

namespace platform::webrtc {

enum class ICEState { kNew, kChecking, kConnected, kFailed, kDisconnected, kClosed };

struct ICEConfig {
  bool Controlling = false;
  std::vector<std::string> STUNServers;     // "host:port"; IPv4 literals or names
  std::vector<ICEServer> Servers;           // their "stun:" URLs join the above
  std::vector<std::string> LocalAddresses;  // empty: every up IPv4 interface but loopback
  // The largest datagram handed to OnReceive; a larger one is dropped, as a
  // receive buffer of that size would cut it. 0: no bound of our own.
  std::size_t ReceiveMTU = 0;
};

class ICEAgent {
 public:
  [[nodiscard]] static Result<std::unique_ptr<ICEAgent>> New(const ICEConfig& cfg);
  ~ICEAgent();
  ICEAgent(const ICEAgent&) = delete;
  ICEAgent& operator=(const ICEAgent&) = delete;

  // The local ufrag and password, fixed at creation.
  [[nodiscard]] std::string LocalUfrag() const;
  [[nodiscard]] std::string LocalPassword() const;

  // Register before Gather.
  void OnCandidate(std::function<void(const std::string& line)> fn);
  void OnGatheringDone(std::function<void()> fn);
  void OnState(std::function<void(ICEState)> fn);
  void OnReceive(std::function<void(std::span<const std::uint8_t>)> fn);

  [[nodiscard]] Result<void> Gather();
  // The local candidates gathered so far, as attribute values.
  [[nodiscard]] std::vector<std::string> LocalCandidates() const;
  void SetControlling(bool controlling);

  [[nodiscard]] Result<void> SetRemoteCredentials(const std::string& ufrag, const std::string& pwd);
  // An attribute value "candidate:..." (an "a=" prefix is taken off). UDP
  // IPv4 candidates only; others and ".local" names are refused.
  [[nodiscard]] Result<void> AddRemoteCandidate(const std::string& line);
  // Ends the remote candidates: checks may now fail for good.
  void RemoteGatheringDone();

  // One datagram on the selected pair; fails before the agent is connected.
  [[nodiscard]] Result<void> Send(std::span<const std::uint8_t> datagram);

  void Close();

 private:
  struct Impl;
  explicit ICEAgent(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::webrtc
