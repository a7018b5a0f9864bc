#pragma once
// An emulated Broadlink RM blaster for tests: it answers the hello, the
// handshake and the remote commands (send, learn, check, sensors) as a
// device of either family does, with a session key of its own. Tests hand
// its Exchange to a Client in place of the network, or serve it on a UDP
// socket (EmulatorServer) for the program's own exchange.
//
//   Emulator rm({.Type = 0x2737, .MAC = "34ea34c1a2b3", .Name = "Living room"});
//   broadlink::Client c(rm.Exchange(), 0x2737, "34ea34c1a2b3");
//   rm.Press(code);                 // a remote's button, heard while learning
//
// Thread-safety: every method may be called from any task.
// Lifetime: the emulator must outlive the exchanges and servers it hands out.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/drivers/broadlink/protocol.h"
#include "platform/error.h"
#include "platform/net/answer_server.h"
#include "platform/net/ip.h"

namespace brivanta::drivers::broadlink::testing {

// The bytes of hex text the test wrote. Requires: hex text.
[[nodiscard]] Bytes Hex(std::string_view h);

struct EmulatedDevice {
  std::uint16_t Type = 0x2737;
  std::string MAC = "34ea34c1a2b3";
  std::string Name = "Living room";
  bool Locked = false;
  // The sensor bytes: temperature whole and fraction (tenths for the older
  // family, hundredths for the newer), then humidity whole and hundredths.
  std::vector<std::uint8_t> Sensors = {0x17, 0x05, 0x2d, 0x00};
  // Checks answered with "nothing heard" after learning starts before the
  // code of LearnCode is heard; negative: only Press makes one heard.
  int LearnAfter = -1;
  Bytes LearnCode{};
  // A code the device refuses to send (error -5), as one it can't take.
  Bytes Refused{};
  // Told each code sent or refused and each start of learning, under the emulator's
  // lock: it must not call the emulator.
  std::function<void(std::string_view event, const Bytes& code)> OnEvent{};
};

class Emulator {
 public:
  explicit Emulator(EmulatedDevice d);

  // The answer to one request datagram; none stays silent.
  [[nodiscard]] std::optional<Bytes> Answer(std::span<const std::uint8_t> request);
  // An Exchange that asks Answer; a silent answer fails with
  // "emulator: no answer".
  [[nodiscard]] broadlink::Exchange Exchange();

  // A remote's button pressed at the blaster: heard when learning.
  void Press(Bytes code);
  // Every later request unanswered (false: answered again).
  void Silence(bool on);
  // Every later remote command of this code answered with the error (0:
  // answered again).
  void Fail(std::uint32_t remoteCode, std::int16_t error);
  // Every later handshake answered with this error (0: accepted).
  void RefuseAuth(std::int16_t error);
  void SetSensors(std::vector<std::uint8_t> b);

  // The codes sent, in order; the handshakes taken; requests received.
  [[nodiscard]] std::vector<Bytes> Sent() const;
  [[nodiscard]] int Auths() const;
  [[nodiscard]] int Requests() const;
  // Waits (bounded, on real time) until n codes were sent.
  [[nodiscard]] bool WaitForSent(std::size_t n) const;
  // Waits (bounded, on real time) until n requests came in.
  [[nodiscard]] bool WaitForRequests(int n) const;

 private:
  [[nodiscard]] Bytes reply(std::span<const std::uint8_t> request, std::int16_t error,
                            std::span<const std::uint8_t> payload, std::span<const std::uint8_t> key) const;
  [[nodiscard]] std::optional<Bytes> remoteLocked(std::span<const std::uint8_t> request, const Bytes& plain);

  const EmulatedDevice d_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  // Guarded by mu_.
  Bytes session_;
  std::uint32_t id_ = 0x10000000;
  bool learning_ = false;
  int checks_ = 0;
  std::optional<Bytes> heard_;
  bool silent_ = false;
  std::uint32_t failCode_ = 0;
  std::int16_t failError_ = 0;
  std::int16_t refuseAuth_ = 0;
  std::vector<std::uint8_t> sensors_;
  std::vector<Bytes> sent_;
  int auths_ = 0;
  int requests_ = 0;
};

// Serves one emulator on a UDP socket: each datagram a request, answered
// to its sender.
[[nodiscard]] platform::Result<std::unique_ptr<platform::net::AnswerServer>> Serve(Emulator& e,
                                                                                  const platform::net::Addr& at);

}  // namespace brivanta::drivers::broadlink::testing
