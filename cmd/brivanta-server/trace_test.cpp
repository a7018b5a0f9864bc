#include "cmd/brivanta-server/trace.h"

#include <gtest/gtest.h>

#include "tandrel/tlv/writer.h"

namespace brivanta {
namespace {

namespace tlv = tandrel::tlv;

// A read request for one attribute of one cluster on endpoint 1.
std::vector<std::uint8_t> readRequest(std::uint64_t cluster, std::uint64_t attribute) {
  tandrel::tlv::Writer w;
  w.StartStruct({});
  w.StartArray(tlv::Context(0));
  w.StartList({});
  w.Uint(tlv::Context(2), 1);
  w.Uint(tlv::Context(3), cluster);
  w.Uint(tlv::Context(4), attribute);
  w.End();
  w.End();
  w.Bool(tlv::Context(3), true);
  w.End();
  auto b = std::move(w).Finish();
  EXPECT_TRUE(b);
  return *b;
}

std::string traced(const tandrel::transport::TraceEvent& ev) {
  std::vector<std::string> lines;
  trace([&](std::string_view m) { lines.emplace_back(m); }, ev);
  EXPECT_EQ(lines.size(), 1u);
  return lines.empty() ? "" : lines[0];
}

TEST(Trace, Lines) {
  const auto peer = *platform::net::Addr::Parse("192.0.2.9:5540");
  using Ev = tandrel::transport::TraceEvent;
  struct Case {
    const char* name;
    std::function<void(Ev&)> set;
    std::string want;
  };
  const Case cases[] = {
      {"standalone acknowledgement",
       [&](Ev& e) { e.Peer = peer; e.SessionID = 5; e.ExchangeID = 1234; e.Initiator = true; e.ProtocolID = 0; e.Opcode = 0x10; e.Counter = 77; e.Ack = 76; },
       "trace <- 192.0.2.9:5540 s=5 x=1234i c=77 ack=76 ack"},
      {"resent, asking for an acknowledgement",
       [&](Ev& e) { e.Sent = true; e.Retransmitted = true; e.Peer = peer; e.SessionID = 2; e.ExchangeID = 9; e.ProtocolID = 0; e.Opcode = 0x40; e.Counter = 3; e.NeedsAck = true; },
       "trace -> 192.0.2.9:5540 s=2 x=9 c=3 resend R SecureChannel 0x40"},
      {"the home's location",
       [&](Ev& e) { e.Peer = peer; e.SessionID = 1; e.ExchangeID = 4; e.ProtocolID = 1; e.Opcode = 0x02; e.Counter = 8; e.Payload = readRequest(0xFFF1FC00, 22); },
       "trace <- 192.0.2.9:5540 s=1 x=4 c=8 ReadRequest (the home's location, not shown)"},
      {"another attribute of the settings cluster",
       [&](Ev& e) { e.Peer = peer; e.SessionID = 1; e.ExchangeID = 4; e.ProtocolID = 1; e.Opcode = 0x02; e.Counter = 8; e.Payload = readRequest(0xFFF1FC00, 23); },
       "trace <- 192.0.2.9:5540 s=1 x=4 c=8 ReadRequest {0:[(2:uint(0x1) 3:uint(0xfff1fc00) 4:uint(0x17))] 3:bool(true)}"},
      {"empty payload",
       [&](Ev& e) { e.Sent = true; e.Peer = peer; e.SessionID = 1; e.ExchangeID = 4; e.ProtocolID = 1; e.Opcode = 0x01; e.Counter = 9; },
       "trace -> 192.0.2.9:5540 s=1 x=4 c=9 StatusResponse"},
      {"unknown interaction-model opcode",
       [&](Ev& e) { e.Peer = peer; e.SessionID = 1; e.ExchangeID = 4; e.ProtocolID = 1; e.Opcode = 0x22; e.Counter = 9; },
       "trace <- 192.0.2.9:5540 s=1 x=4 c=9 IM 0x22"},
      {"another protocol",
       [&](Ev& e) { e.Peer = peer; e.SessionID = 1; e.ExchangeID = 4; e.ProtocolID = 2; e.Opcode = 3; e.Counter = 9; e.Payload = {1, 2, 3}; },
       "trace <- 192.0.2.9:5540 s=1 x=4 c=9 protocol 0x2 opcode 0x3 (3 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ev ev;
    ev.Peer = peer;
    c.set(ev);
    EXPECT_EQ(traced(ev), c.want);
  }
}

TEST(Trace, UndecodablePayloadShowsItsLengthAndTheError) {
  tandrel::transport::TraceEvent ev;
  ev.ProtocolID = 1;
  ev.Opcode = 0x05;
  ev.Payload = {0x15, 0x24};
  const std::string line = traced(ev);
  EXPECT_NE(line.find(" ReportData (2 bytes: tlv: "), std::string::npos) << line;
}

}  // namespace
}  // namespace brivanta
