// Feeds arbitrary bytes to the readers of what the cloud and the hubs send:
// the device list and a camera's record, the location ticket, a push's data,
// a frame of the location socket (into a location's records, read back as
// its devices), a device document's flattening, a message of a live view's
// signalling socket, and a pasted refresh token. Beyond "no crash": a
// ticket read has a host and a ticket, a signalling message's m-line index
// fits 16 bits, and every device a location holds has the zid it was stored
// under.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "internal/drivers/ring/client.h"
#include "internal/drivers/ring/devices.h"
#include "internal/drivers/ring/live_call.h"
#include "internal/drivers/ring/location.h"
#include "internal/drivers/ring/push.h"
#include "platform/testing/fuzz.h"

namespace ring = brivanta::drivers::ring;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = platform::testing::fuzzText(data, size);
  (void)ring::DecodeDevices(text);
  (void)ring::DecodeCamera(text);
  if (auto t = ring::ParseTicket(text)) {
    if (t->Host.empty() || t->Ticket.empty()) std::abort();
    (void)t->Hubs();
    (void)t->SocketURL();
  }
  (void)ring::ParsePush(platform::testing::fuzzBytes(data, size));
  (void)ring::Flatten(text);
  if (auto m = ring::parseSignal(text); m && (m->mline < 0 || m->mline > 0xffff)) std::abort();
  (void)ring::ParseRefreshToken(text);

  ring::Location loc({.ID = "loc-1", .Tickets = [](const platform::Context&, const std::string&) {
                        return platform::Result<ring::Ticket>(platform::Fail("no tickets here"));
                      }});
  if (auto stored = loc.Handle(text); stored && *stored) {
    for (const ring::LocDevice& d : loc.Devices()) {
      if (d.ZID.empty()) std::abort();
      (void)d.SmokeAlarm();
      (void)d.COAlarm();
      (void)d.Triggered();
    }
  }
  return 0;
}
