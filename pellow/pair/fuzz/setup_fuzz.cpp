// Drives the accessory's side of pair setup with arbitrary messages, in the
// state each needs. The first byte picks the state (its low two bits) and,
// for M5, whether the harness signs what it seals (bit 2):
//   0  a new exchange gets up to three bodies in turn (M1, or anything);
//   1  after a real M1, the body is the M3;
//   2  after a real M1 and M3, the body is M5's sub-message, which the harness
//      seals with the session key (and signs with its own key when asked),
//      so the parsing behind the encryption is reached;
//   3  after a real M1 and M3, the body is the M5 as sent.
// The states after M2 and after M4 are made once with the package's test
// controller and kept: a refused message leaves them as they were, and the
// one that moves on is made again. The store is full and holds the
// harness's controller, so a signed M5 in any other name is refused cheaply
// and only one in its name goes through. Beyond "no crash": every answer is
// TLV8 with the state that follows the message, a refusal ends the exchange,
// and the pairings change only by a successful M5, which stores the
// controller's own key as an admin and answers with an M6 it can open.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pellow/pair/fuzz/rig.h"
#include "pellow/pair/items.h"
#include "pellow/pair/setup.h"

namespace {

using namespace pellow;
using pairfuzz::Bytes;

const std::string kCode = "031-45-154";

testing::MemStore& store() {
  static testing::MemStore s(pairfuzz::FixedKey(pairfuzz::kAccessorySeed));
  return s;
}

// A setup moved past M2 (and M4 when asked) by a real controller, with that
// controller.
struct Staged {
  pair::Setup setup;
  testing::Controller ctrl;

  explicit Staged(bool pastM4) : setup(pair::NewSetup(store(), kCode)), ctrl(pairfuzz::FixedController(store())) {
    auto m2 = setup.Handle(ctrl.SetupM1());
    if (m2.Done || !ctrl.ReadM2(m2.Body, kCode)) std::abort();
    if (!pastM4) return;
    auto m4 = setup.Handle(ctrl.SetupM3());
    if (m4.Done || !ctrl.ReadM4(m4.Body)) std::abort();
  }
};

// Every answer is TLV8 whose state item follows the message's; a refusal
// carries an error item and ends the exchange.
void checkAnswer(const pair::Answer& a, int wantState) {
  auto in = tlv8::Decode(a.Body);
  if (!in) std::abort();
  const int state = in->Byte(pair::kItemState);
  if (in->Find(pair::kItemError) != nullptr) {
    if (!a.Done) std::abort();
    return;
  }
  if (wantState >= 0 && state != wantState) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int mode = data[0] & 3;
  const bool sign = (data[0] & 4) != 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  // A full store, holding the harness's controller: a signed M5 from it
  // replaces its pairing and ends the exchange, one from any other name is
  // refused and leaves the kept state for the next input.
  store().Clear();
  for (std::size_t i = 1; i < testing::MemStore::kMostPairings; ++i) {
    (void)store().AddPairing({"other-" + std::to_string(i), Bytes(32, static_cast<std::uint8_t>(i)), false});
  }
  static const Bytes ctrlKey = pairfuzz::FixedController(store()).ltpk;
  (void)store().AddPairing({"ctrl-1", ctrlKey, true});
  const auto before = store().Pairings();

  if (mode == 0) {
    pair::Setup s = pair::NewSetup(store(), kCode);
    for (auto body : pairfuzz::Bodies(rest, 3)) {
      const pair::Answer a = s.Handle(body);
      checkAnswer(a, -1);
      if (a.Done) break;
    }
    if (store().Pairings() != before) std::abort();  // no one here knows the code
    return 0;
  }

  static std::optional<Staged> afterM2, afterM4;
  std::optional<Staged>& st = mode == 1 ? afterM2 : afterM4;
  if (!st) st.emplace(mode != 1);

  Bytes body(rest.begin(), rest.end());
  if (mode == 2) {
    if (sign) {
      const Bytes id = pairfuzz::ItemOf(rest, pair::kItemIdentifier);
      const Bytes x = testing::Hkdf(st->ctrl.K, "Pair-Setup-Controller-Sign-Salt", "Pair-Setup-Controller-Sign-Info");
      const Bytes sig = testing::Sign(st->ctrl.ltk.get(), testing::Cat({x, id, st->ctrl.ltpk}));
      body = pairfuzz::Resigned(rest, sig, std::span<const std::uint8_t>(st->ctrl.ltpk));
    }
    body = st->ctrl.SetupM5(body);
  }
  const pair::Answer a = st->setup.Handle(body);
  checkAnswer(a, mode == 1 ? 4 : 6);
  if (!a.Done) {
    if (mode != 1) std::abort();  // only a right proof goes on, and none is made here
    st.reset();
    return 0;
  }
  if (st->setup.Paired()) {
    // Paired: the controller's pairing is replaced by what M5 carried, as
    // an admin, and M6 opens and carries the accessory's signature.
    const pair::Pairing& p = *st->setup.Paired();
    if (mode == 1 || p.ID != "ctrl-1" || p.PublicKey != ctrlKey || !p.Admin) std::abort();
    if (store().Pairings() != before) std::abort();
    if (!st->ctrl.ReadM6(a.Body)) std::abort();
    st.reset();
  } else if (store().Pairings() != before) {
    std::abort();
  }
  return 0;
}
