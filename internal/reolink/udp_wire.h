#pragma once
// The packets of the battery cameras' UDP transport: scrambled XML control
// messages (connect, reply, heartbeat, disconnect), numbered data packets and
// acknowledgements. Pure functions over bytes, so the decoder is fuzzed.
//
// The scramble table is the cameras' own and serves nothing else.
//
// Thread-safety: pure functions.
// Errors: decodeUDP gives "reolink: short UDP packet", "reolink: bad UDP
// checksum" or "reolink: not a Reolink UDP packet (%08x)".
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/reolink/wire.h"
#include "platform/error.h"

namespace brivanta::reolink {

// A UID has 8 to 32 ASCII letters and digits.
[[nodiscard]] platform::Result<void> CheckUID(std::string_view uid);

namespace detail {

inline constexpr std::uint32_t kMagicControl = 0x2A87CF3A;
inline constexpr std::uint32_t kMagicData = 0x2A87CF10;
inline constexpr std::uint32_t kMagicAck = 0x2A87CF20;
inline constexpr std::uint32_t kNothingYet = 0xFFFFFFFF;
inline constexpr std::size_t kMaxPiece = 1330;
inline constexpr int kMTU = 1350;

[[nodiscard]] Bytes p2pCrypt(std::uint32_t tid, std::span<const std::uint8_t> in);
[[nodiscard]] std::uint32_t p2pCRC(std::span<const std::uint8_t> b);

[[nodiscard]] Bytes encodeNego(std::uint32_t tid, std::string_view xml);
[[nodiscard]] Bytes encodeData(std::uint32_t connID, std::uint32_t seq, std::span<const std::uint8_t> payload);
// nothing: the empty acknowledgement (in-order 0xFFFFFFFF, reserved word 0xFFFFFFFF).
[[nodiscard]] Bytes encodeAck(std::uint32_t connID, std::optional<std::uint32_t> inOrder,
                              std::span<const std::uint8_t> map);

enum class UDPKind { kControl, kData, kAck };
struct UDPPacket {
  UDPKind kind = UDPKind::kControl;
  std::uint32_t connID = 0;   // data, acknowledgement
  std::uint32_t seq = 0;      // data
  std::uint32_t inOrder = 0;  // acknowledgement
  std::uint32_t tid = 0;      // control
  Bytes payload;              // data payload, unscrambled control XML, or the acknowledgement map
};
[[nodiscard]] platform::Result<UDPPacket> decodeUDP(std::span<const std::uint8_t> b);

struct p2pIDs {
  std::int32_t Cid = 0;
  std::int32_t Did = 0;
};
struct p2pConnReply {
  std::int32_t Rsp = 0;
  std::int32_t Cid = 0;
  std::int32_t Did = 0;
};
struct p2pConnect {
  std::string UID;
  long Port = 0;
  std::int32_t Cid = 0;
  long MTU = 0;
  std::string OS;
};
// One negotiation message; a member is set when its element is present.
struct p2pMsg {
  std::string root;
  std::optional<p2pConnect> C2DC;
  std::optional<p2pConnReply> D2CCR;
  bool D2CT = false;
  std::optional<p2pIDs> C2DHB, D2CHB, C2DDisc, D2CDisc;
};
[[nodiscard]] platform::Result<p2pMsg> parseP2P(std::string_view xml);

[[nodiscard]] std::string c2dcXML(std::string_view uid, int port, std::int32_t cid, int mtu);
[[nodiscard]] std::string idsXML(std::string_view name, std::int32_t cid, std::int32_t did);

}  // namespace detail
}  // namespace brivanta::reolink
