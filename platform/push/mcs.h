#pragma once
// The messages of the messaging service's persistent connection and their
// framing: after one version byte each way, every message is a tag byte, a
// varint length and the protobuf body. Both sides are here (the receiver's
// and, for the local fake, the service's).
//
// Thread-safety: none; values and one FrameReader per connection.
// Errors: "mcs: ..." for a bad version, a length past kMaxFrame, or a body
// that does not decode (the proto reader's error wrapped).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace platform::push::mcs {

inline constexpr std::uint8_t kVersion = 41;
inline constexpr std::size_t kMaxFrame = 1u << 20;

enum Tag : std::uint8_t {
  kHeartbeatPing = 0,
  kHeartbeatAck = 1,
  kLoginRequest = 2,
  kLoginResponse = 3,
  kClose = 4,
  kIqStanza = 7,
  kDataMessage = 8,
};

struct Frame {
  std::uint8_t tag = 0;
  std::string body{};
};

// tag, length and body.
[[nodiscard]] std::string EncodeFrame(std::uint8_t tag, std::string_view body);

// Takes the bytes of one direction as they arrive and cuts them into frames;
// the first byte must be kVersion.
class FrameReader {
 public:
  void Feed(std::string_view bytes) { buf_.append(bytes); }
  // The next whole frame, nothing until one has arrived, or the error.
  [[nodiscard]] std::optional<Result<Frame>> Next();

 private:
  std::string buf_;
  bool versioned_ = false;
  bool failed_ = false;
};

struct LoginRequest {
  std::uint64_t androidID = 0;
  std::uint64_t securityToken = 0;
  std::vector<std::string> persistentIDs{};  // received since the last login
};
[[nodiscard]] std::string Encode(const LoginRequest& m);
[[nodiscard]] Result<LoginRequest> DecodeLoginRequest(std::string_view body);

struct LoginResponse {
  std::string id{};
  std::optional<std::int32_t> errorCode{};  // set: the login was refused
  std::int32_t lastStreamIDReceived = 0;
};
[[nodiscard]] std::string Encode(const LoginResponse& m);
[[nodiscard]] Result<LoginResponse> DecodeLoginResponse(std::string_view body);

// HeartbeatPing and HeartbeatAck share this body.
struct Heartbeat {
  std::int32_t lastStreamIDReceived = 0;
};
[[nodiscard]] std::string Encode(const Heartbeat& m);
[[nodiscard]] Result<Heartbeat> DecodeHeartbeat(std::string_view body);

struct DataMessage {
  std::string id{};
  std::string from{};
  std::string category{};
  std::string persistentID{};
  std::vector<std::pair<std::string, std::string>> appData{};
  std::string rawData{};
  bool immediateAck = false;

  // The first app data value of that key, or nothing.
  [[nodiscard]] std::optional<std::string_view> App(std::string_view key) const;
};
[[nodiscard]] std::string Encode(const DataMessage& m);
[[nodiscard]] Result<DataMessage> DecodeDataMessage(std::string_view body);

// The selective acknowledgement of persistent IDs, an IqStanza of type set.
[[nodiscard]] std::string EncodeSelectiveAck(const std::vector<std::string>& ids);
// The persistent IDs a stanza acknowledges; empty for any other stanza.
[[nodiscard]] Result<std::vector<std::string>> DecodeSelectiveAck(std::string_view body);

}  // namespace platform::push::mcs
