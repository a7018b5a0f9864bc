#pragma once
// Setup is the accessory's side of pair setup, the six-message exchange by
// which a controller that knows the setup code proves it with SRP and the two
// then swap long-term Ed25519 keys and identifiers under encryption:
//
//   M1 method                 -> M2 salt, B
//   M3 A, client proof        -> M4 server proof
//   M5 sealed {id, key, sig}  -> M6 sealed {id, key, sig}; controller stored as admin
//
// Handle takes each request body in turn and answers with a reply body. Every
// failure is a two-item answer (Reply) and ends the exchange; none changes the
// store, and the pairing added at M5 stays even if M6 never arrives.
//
// Thread-safety: a Setup belongs to one connection's request loop.
// Lifetime: the store is borrowed and must outlive the Setup.
// Errors: only as pairing error codes inside the answers.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pellow/pair/store.h"
#include "pellow/secure/secure.h"
#include "pellow/srp/srp.h"
#include "pellow/tlv8/tlv8.h"

namespace pellow::pair {

// The SRP user name of pair setup.
inline constexpr std::string_view kSetupUser = "Pair-Setup";

struct Answer {
  std::vector<std::uint8_t> Body;
  bool Done = false;  // the exchange is over; discard the Setup
};

class Setup {
 public:
  Setup(Setup&&) = default;
  ~Setup();

  // Handles one request body. When Done is set the caller discards this Setup
  // and reads Failed and Paired; a later request starts a new one.
  [[nodiscard]] Answer Handle(std::span<const std::uint8_t> body);

  // The controller's SRP proof was wrong.
  [[nodiscard]] bool Failed() const { return failed_; }
  // The pairing added at M5.
  [[nodiscard]] const std::optional<Pairing>& Paired() const { return paired_; }

 private:
  friend Setup NewSetup(Store& store, std::string code);
  Setup(Store& store, std::string code) : store_(store), code_(std::move(code)) {}

  Answer m1(const tlv8::Items& in);
  Answer m3(const tlv8::Items& in);
  Answer m5(const tlv8::Items& in);

  Store& store_;
  std::string code_;  // the SRP password exactly as the server holds it
  int state_ = 0;     // 0 new, 2 after M2, 4 after M4, 6 after M6
  std::optional<srp::Server> srv_;
  secure::KeyBytes key_{};
  bool failed_ = false;
  std::optional<Pairing> paired_;
};

// A Setup in state 0 for the store and the setup code.
[[nodiscard]] Setup NewSetup(Store& store, std::string code);

}  // namespace pellow::pair
