// One whole PASE handshake on the device side: the request, Pake1 and Pake3
// of a commissioner, replayed to a fresh Responder each time. Both sides draw
// from a seeded deterministic source, so the recorded commissioner messages
// stay valid for every replay. The passcode verifier is made once, as the
// serve loop does at start.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "tandrel/pase/bench/seeded.h"
#include "tandrel/pase/handshake.h"

namespace {

using namespace tandrel;
using bench::Seeded;

const std::vector<std::uint8_t> kSalt(16, 0x5A);

pase::Responder NewResponder(const spake2p::Verifier& v, Seeded& rand) {
  pase::Responder r;
  r.Verifier = v;
  r.Salt = kSalt;
  r.Iterations = 1000;
  r.SessionID = 7;
  r.Rand = rand.Reader();
  return r;
}

void ResponderHandshake(benchmark::State& state) {
  const spake2p::Verifier verifier = spake2p::NewVerifier(20202021, kSalt, 1000).value();
  Seeded device(1), commissioner(2);

  // Record the commissioner's side once.
  std::vector<pase::Reply> script;
  {
    pase::Responder r = NewResponder(verifier, device);
    pase::Initiator i;
    i.Passcode = 20202021;
    i.SessionID = 9;
    i.Rand = commissioner.Reader();
    pase::Step s = i.Start();
    while (!s.err && s.reply.Opcode != 0 && s.reply.Opcode != pase::kOpStatusReport) {
      script.push_back(s.reply);
      pase::Step t = r.Handle(s.reply.Opcode, s.reply.Payload);
      if (t.err) std::abort();
      s = i.Handle(t.reply.Opcode, t.reply.Payload);
    }
    if (script.size() != 3 || !r.Session()) std::abort();
  }

  for (auto _ : state) {
    device.Reset();
    pase::Responder r = NewResponder(verifier, device);
    for (const pase::Reply& m : script) {
      pase::Step t = r.Handle(m.Opcode, m.Payload);
      benchmark::DoNotOptimize(t.reply.Payload.data());
    }
    auto session = r.Session();
    if (!session) {
      state.SkipWithError("handshake failed");
      break;
    }
    benchmark::DoNotOptimize(session->Keys.I2R.data());
  }
}
BENCHMARK(ResponderHandshake)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
