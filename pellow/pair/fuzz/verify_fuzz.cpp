// Drives the accessory's side of pair verify with arbitrary messages, in the
// state each needs. The first byte picks the state (its low two bits) and,
// for M3, whether the harness signs what it seals (bit 2):
//   0  a new exchange gets up to three bodies in turn (M1, or anything);
//   1  after a real M1, the body is M3's sub-message, which the harness seals
//      with the exchange's key (and signs as the paired controller when
//      asked), so the parsing behind the encryption is reached;
//   2  after a real M1, the body is sent as is (an M3, or an M1 that
//      starts the exchange again);
//   3  after a real M1, up to three bodies in turn (a second M1 restarts).
// The accessory has one pairing, the harness's controller. Beyond "no
// crash": every answer is TLV8 with the state that follows the message, a
// refusal ends the exchange and hands out no keys, and keys come only with
// the stored controller, matching what that controller derives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "pellow/pair/fuzz/rig.h"
#include "pellow/pair/items.h"
#include "pellow/pair/verify.h"

namespace {

using namespace pellow;
using pairfuzz::Bytes;

void checkAnswer(const pair::VerifyAnswer& a, const testing::Controller& c) {
  auto in = tlv8::Decode(a.Body);
  if (!in) std::abort();
  if (in->Find(pair::kItemError) != nullptr) {
    if (!a.Done || a.Keys) std::abort();
    return;
  }
  const int state = in->Byte(pair::kItemState);
  if (state != 2 && state != 4) std::abort();
  if ((state == 4) != a.Keys.has_value() || (state == 4) != a.Done) std::abort();
  if (!a.Keys) return;
  // Only the paired controller gets keys, and they are the ones it derives.
  if (a.Keys->Controller.ID != c.id || a.Keys->Controller.PublicKey != c.ltpk) std::abort();
  if (Bytes(a.Keys->Read.begin(), a.Keys->Read.end()) != c.WriteKey() ||
      Bytes(a.Keys->Write.begin(), a.Keys->Write.end()) != c.ReadKey()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int mode = data[0] & 3;
  const bool sign = (data[0] & 4) != 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);

  static testing::MemStore store(pairfuzz::FixedKey(pairfuzz::kAccessorySeed));
  static const bool paired = store.AddPairing({"ctrl-1", pairfuzz::FixedController(store).ltpk, true}).has_value();
  (void)paired;
  testing::Controller c = pairfuzz::FixedController(store);
  pair::Verify v = pair::NewVerify(store);

  if (mode != 0) {
    auto m2 = v.Handle(c.VerifyM1());
    if (m2.Done || !c.ReadVerifyM2(m2.Body)) std::abort();
  }
  if (mode == 0 || mode == 3) {
    for (auto body : pairfuzz::Bodies(rest, 3)) {
      const pair::VerifyAnswer a = v.Handle(body);
      checkAnswer(a, c);
      if (a.Done) break;
    }
    return 0;
  }
  Bytes body(rest.begin(), rest.end());
  if (mode == 1) {
    if (sign) {
      const Bytes id = pairfuzz::ItemOf(rest, pair::kItemIdentifier);
      const Bytes sig = testing::Sign(c.ltk.get(), testing::Cat({c.ephPub, id, c.accEph}));
      body = pairfuzz::Resigned(rest, sig, std::nullopt);
    }
    body = c.VerifyM3(body);
  }
  const pair::VerifyAnswer a = v.Handle(body);
  checkAnswer(a, c);
  // A sealed M3 always ends the exchange; a body sent as is may be a fresh
  // M1, which starts it again (checkAnswer has seen that answer is an M2).
  if (!a.Done && mode == 1) std::abort();
  return 0;
}
