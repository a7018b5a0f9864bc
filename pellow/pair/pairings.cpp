/*
 * Answers a controller's request to add, remove or list pairings. Pairings decodes the body,
 * checks its state and then the requester's admin flag, and hands the items to one of three
 * handlers, which work on the store and build the reply. The reply travels together with the
 * identifiers whose pairings went away; only a removal fills that list.
 */
#include "pellow/pair/pairings.h"

#include <algorithm>

#include "pellow/pair/items.h"
#include "pellow/tlv8/tlv8.h"

namespace pellow::pair {
namespace {

PairingsAnswer Refuse(std::uint8_t code) { return {Reply(2, code), {}}; }

std::vector<std::uint8_t> Done() { return tlv8::Encode({tlv8::Byte(kItemState, 2)}); }

// Lengths first, then every byte without an early exit.
bool SameKey(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  std::uint8_t diff = 0;
  // Differing bits stay set in diff: 0x12 against 0x13 leaves 1, whatever bytes follow.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ b[i];
  return diff == 0;
}

PairingsAnswer add(Store& store, const tlv8::Items& in) {
  const auto id = in.Get(kItemIdentifier);
  const auto key = in.Get(kItemPublicKey);
  const int perms = in.Byte(kItemPermissions);
  // A missing permissions item reads as a negative number and is refused here.
  if (id.empty() || key.size() != 32 || perms < 0) return Refuse(kErrUnknown);
  const std::string ident(id.begin(), id.end());
  // The same key under a stored identifier passes, so a repeated add can change the admin flag. A
  // different key is refused before the store is changed.
  if (auto stored = store.Pairing(ident); stored && !SameKey(stored->PublicKey, key)) return Refuse(kErrUnknown);
  if (!store.AddPairing(Pairing{ident, std::vector<std::uint8_t>(key.begin(), key.end()), perms == 1})) {
    return Refuse(kErrMaxPeers);
  }
  return {Done(), {}};
}

PairingsAnswer remove(Store& store, const tlv8::Items& in) {
  const auto id = in.Get(kItemIdentifier);
  std::string ident(id.begin(), id.end());
  if (!store.RemovePairing(ident)) return Refuse(kErrUnknown);
  PairingsAnswer out{Done(), {std::move(ident)}};

  // Read after the removal, so the pairing just removed no longer counts as an admin.
  const auto rest = store.Pairings();
  if (std::any_of(rest.begin(), rest.end(), [](const Pairing& p) { return p.Admin; })) return out;
  bool allGone = true;
  for (const Pairing& p : rest) {
    if (store.RemovePairing(p.ID)) {
      out.Removed.push_back(p.ID);
    } else {
      allGone = false;
    }
  }
  // Pairings that nobody can manage any more must not look removed when they
  // are still there.
  if (!allGone) out.Body = Reply(2, kErrUnknown);
  return out;
}

PairingsAnswer list(const Store& store) {
  std::vector<tlv8::Item> items{tlv8::Byte(kItemState, 2)};
  bool first = true;
  for (const Pairing& p : store.Pairings()) {
    // Separators stand only between entries: three pairings give two, an empty store none.
    if (!first) items.push_back(tlv8::Item{kItemSeparator, {}});
    first = false;
    items.push_back(tlv8::Text(kItemIdentifier, p.ID));
    items.push_back(tlv8::Bytes(kItemPublicKey, p.PublicKey));
    items.push_back(tlv8::Byte(kItemPermissions, p.Admin ? 1 : 0));
  }
  return {tlv8::Encode(items), {}};
}

}  // namespace

PairingsAnswer Pairings(Store& store, const Pairing& requester, std::span<const std::uint8_t> body) {
  auto in = tlv8::Decode(body);
  if (!in || in->Byte(kItemState) != 1) return Refuse(kErrUnknown);
  // Comes after the decoding and state checks, so a broken body gets kErrUnknown even from a
  // regular user.
  if (!requester.Admin) return Refuse(kErrAuthentication);
  switch (in->Byte(kItemMethod)) {
    case kMethodAddPairing:
      return add(store, *in);
    case kMethodRemovePairing:
      return remove(store, *in);
    case kMethodListPairings:
      return list(store);
    default:
      return Refuse(kErrUnknown);
  }
}

}  // namespace pellow::pair
