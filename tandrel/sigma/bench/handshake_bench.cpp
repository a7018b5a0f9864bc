// The device side of CASE: one whole handshake (Sigma1 to Sigma2, Sigma3 to
// the closing report) and one resumption (Sigma1 with a record to
// Sigma2_Resume, then the initiator's report). The full handshake runs both
// sides each time, with the initiator's steps left out of the timing: the
// responder's ECDSA signature takes a fresh nonce, so recorded initiator
// messages would not fit a replay. A resumption signs nothing, so the
// initiator's messages are recorded once and replayed to a fresh responder
// whose seeded random source starts over each time.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "tandrel/cert/testdata/issue.h"
#include "tandrel/pase/bench/seeded.h"
#include "tandrel/sigma/errors.h"
#include "tandrel/sigma/handshake.h"

namespace {

using namespace tandrel;
using bench::Seeded;
namespace td = cert::testdata;

struct Fabrics {
  sigma::Fabric controller, device;
};

Fabrics MakeFabrics() {
  const auto ch = td::MakeChain("bench", 0xFAB1, 0xDE);
  const auto ctl_key = td::Key("bench controller");
  const cert::Cert ctl = td::IssueNode(ch, ctl_key, 0xC0, 0xFAB1, {0x00010001});
  const std::vector<std::uint8_t> epoch(16, 0x42);
  Fabrics f{sigma::NewFabric(ch.RootTLV, sigma::ByteView(ch.ICATLV), ctl.Marshal().value(), ctl_key, epoch).value(),
            sigma::NewFabric(ch.RootTLV, sigma::ByteView(ch.ICATLV), ch.NodeTLV, ch.NodeKey, epoch).value()};
  f.controller.Index = 1;
  f.device.Index = 1;
  return f;
}

sigma::Initiator NewInitiator(const Fabrics& f, Seeded& rand) {
  sigma::Initiator i;
  i.Fabric = f.controller;
  i.PeerNodeID = 0xDE;
  i.SessionID = 1;
  i.Rand = rand.Reader();
  return i;
}

sigma::Responder NewResponder(const Fabrics& f, Seeded& rand) {
  sigma::Responder r;
  r.Fabrics = {f.device};
  r.SessionID = 2;
  r.Rand = rand.Reader();
  return r;
}

void must(const pase::Step& s) {
  if (s.err) std::abort();
}

void ResponderHandshake(benchmark::State& state) {
  const Fabrics f = MakeFabrics();
  Seeded device(1), controller(2);
  for (auto _ : state) {
    state.PauseTiming();
    sigma::Initiator i = NewInitiator(f, controller);
    const pase::Step s1 = i.Start();
    must(s1);
    state.ResumeTiming();
    sigma::Responder r = NewResponder(f, device);
    const pase::Step s2 = r.Handle(s1.reply.Opcode, s1.reply.Payload);
    must(s2);
    state.PauseTiming();
    const pase::Step s3 = i.Handle(s2.reply.Opcode, s2.reply.Payload);
    must(s3);
    state.ResumeTiming();
    const pase::Step s4 = r.Handle(s3.reply.Opcode, s3.reply.Payload);
    must(s4);
    if (!r.Session()) std::abort();
  }
}
BENCHMARK(ResponderHandshake)->Unit(benchmark::kMicrosecond);

void ResponderResumption(benchmark::State& state) {
  const Fabrics f = MakeFabrics();
  Seeded device(1), controller(2);

  // A full handshake leaves the records; then one resumption is recorded.
  sigma::Initiator i = NewInitiator(f, controller);
  sigma::Responder r = NewResponder(f, device);
  pase::Step s = i.Start();
  for (bool to_r = true; s.reply.Opcode != 0; to_r = !to_r) {
    s = to_r ? r.Handle(s.reply.Opcode, s.reply.Payload) : i.Handle(s.reply.Opcode, s.reply.Payload);
    must(s);
  }
  const sigma::Resumption kept = *r.Session()->Resumption;
  const sigma::ResumeLookup lookup = [kept](const sigma::ResumptionID16& id) -> std::optional<sigma::Resumption> {
    if (id == kept.ID) return kept;
    return std::nullopt;
  };
  device.Reset();
  sigma::Initiator ri = NewInitiator(f, controller);
  ri.Resume = *i.Session()->Resumption;
  sigma::Responder rr = NewResponder(f, device);
  rr.Resume = lookup;
  const pase::Step sigma1 = ri.Start();
  must(sigma1);
  const pase::Step resume = rr.Handle(sigma1.reply.Opcode, sigma1.reply.Payload);
  must(resume);
  const pase::Step done = ri.Handle(resume.reply.Opcode, resume.reply.Payload);
  must(done);
  if (resume.reply.Opcode != sigma::kOpSigma2Resume || !ri.Session()) std::abort();

  for (auto _ : state) {
    device.Reset();
    sigma::Responder x = NewResponder(f, device);
    x.Resume = lookup;
    must(x.Handle(sigma1.reply.Opcode, sigma1.reply.Payload));
    must(x.Handle(done.reply.Opcode, done.reply.Payload));
    if (!x.Session()) std::abort();
  }
}
BENCHMARK(ResponderResumption)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
