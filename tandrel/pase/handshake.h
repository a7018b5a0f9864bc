#pragma once
// The PASE handshake as two step machines that the transport drives one
// message at a time: Responder (the device, holding the passcode verifier)
// and Initiator (the commissioner, holding the passcode). Each step takes an
// opcode and a payload and gives a Reply to send (Opcode 0: nothing) and, when
// the handshake has ended badly, an error; the reply then goes out first.
// Once a side is done, Session() gives the established session's IDs and keys.
//
//   Initiator i{.Passcode = 20202021, .SessionID = 1, .Rand = platform::SecureReader()};
//   Step s = i.Start();                 // send s.reply; then for every message:
//   Step t = i.Handle(opcode, payload); // send t.reply if any; stop on t.err
//
// Thread-safety: none; one task (the transport's event loop) drives a
// handshake.
// Lifetime: each Responder and Initiator serves one handshake, moves only
// forward, and ends in done or failed; later messages get ErrUnexpected.
// Session() returns a copy.
// Errors: ErrUnexpected, ErrMalformed and ErrEstablishmentFailed (errors.h),
// the decoders' and SPAKE2+ errors unchanged, and the checks' own texts
// ("pase: passcode ID 1, want 0", ...). Every failure is final.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/error.h"
#include "platform/hash.h"
#include "platform/random.h"
#include "tandrel/message/keys.h"
#include "tandrel/pase/messages.h"
#include "tandrel/pase/params.h"
#include "tandrel/spake2p/session.h"
#include "tandrel/spake2p/verifier.h"

namespace tandrel::pase {

// The established session.
struct Session {
  std::uint16_t LocalSessionID = 0;
  std::uint16_t PeerSessionID = 0;
  message::SessionKeys Keys;
  std::optional<SessionParams> PeerParams;  // unset when the peer sent none
  bool Initiator = false;

  // I2R on the initiator, R2I on the responder; ReceiveKey the other one.
  [[nodiscard]] const message::Key& SendKey() const { return Initiator ? Keys.I2R : Keys.R2I; }
  [[nodiscard]] const message::Key& ReceiveKey() const { return Initiator ? Keys.R2I : Keys.I2R; }
};

// What one step gives: a reply to send (Opcode 0 for none) and, when the
// handshake has failed, the error.
struct [[nodiscard]] Step {
  Reply reply;
  std::optional<platform::Error> err;
};

class Responder {
 public:
  // Set by the creator before the first message.
  std::optional<spake2p::Verifier> Verifier;  // required
  std::vector<std::uint8_t> Salt;             // 16 to 32 bytes
  std::uint32_t Iterations = 0;               // 1000 to 100000
  std::uint16_t SessionID = 0;                // must not be 0
  std::optional<SessionParams> Params;        // DefaultParams when unset
  platform::RandomReader Rand;                // required

  Step Handle(std::uint8_t opcode, tlv::ByteView payload);

  // The session once established (step 6), else nullopt.
  [[nodiscard]] std::optional<pase::Session> Session() const;

 private:
  [[nodiscard]] Step request(tlv::ByteView payload);
  [[nodiscard]] Step pake1(tlv::ByteView payload);
  [[nodiscard]] Step pake3(tlv::ByteView payload);

  std::uint8_t step_ = 0;
  platform::Sha256 h_;
  std::optional<spake2p::Session> spake_;
  pase::Session session_;
};

class Initiator {
 public:
  std::uint32_t Passcode = 0;
  std::uint16_t SessionID = 0;          // must not be 0
  std::optional<SessionParams> Params;  // DefaultParams when unset
  platform::RandomReader Rand;          // required

  // The first message; a failing Start changes nothing.
  Step Start();
  Step Handle(std::uint8_t opcode, tlv::ByteView payload);

  [[nodiscard]] std::optional<pase::Session> Session() const;

 private:
  [[nodiscard]] Step response(tlv::ByteView payload);
  [[nodiscard]] Step pake2(tlv::ByteView payload);

  std::uint8_t step_ = 0;
  platform::Sha256 h_;
  Random32 random_{};
  std::optional<spake2p::Session> spake_;
  pase::Session session_;
};

}  // namespace tandrel::pase
