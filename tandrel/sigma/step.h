#pragma once
// How the two CASE sides end a step (internal to package sigma).
#include <cstdint>

#include "platform/error.h"
#include "tandrel/pase/handshake.h"
#include "tandrel/sigma/fabric.h"

namespace tandrel::sigma {

// The step values, named by the last message sent: 1 Sigma1 sent, 2 Sigma2
// sent, 3 Sigma3 or Sigma2_Resume sent.
inline constexpr std::uint8_t kStepDone = 4;
inline constexpr std::uint8_t kStepFailed = 5;

// A failed step, with its own reply or none.
[[nodiscard]] pase::Step fail(platform::Error err, pase::Reply reply = {});

// Ends a dispatched step: a failure is final, and one without a reply of its
// own answers with the failure report (1, 0, 2).
[[nodiscard]] pase::Step settle(pase::Step s, std::uint8_t& step);

// The parts joined, for salts and signed messages.
[[nodiscard]] inline Bytes concat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Sigma1 failures of the responder that name no shared fabric: (1, 0, 1).
[[nodiscard]] inline pase::Reply noFabricReport() {
  return pase::Reply{pase::kOpStatusReport, pase::StatusReport{1, 0, 1, {}}.Marshal()};
}

}  // namespace tandrel::sigma
