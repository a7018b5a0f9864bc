// Feeds arbitrary bytes to the TLV8 decoder. Beyond "no crash, no read out of
// bounds" it checks that encoding and decoding again keeps every value byte in
// order (adjacent items of one type may merge: a value of whole fragments
// swallows the item of its type after it, which the wire form cannot tell
// apart) and that the lookups agree with the list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pellow/tlv8/tlv8.h"

namespace {

// The items with adjacent items of one type joined into one.
std::vector<pellow::tlv8::Item> merged(const std::vector<pellow::tlv8::Item>& in) {
  std::vector<pellow::tlv8::Item> out;
  for (const pellow::tlv8::Item& it : in) {
    if (!out.empty() && out.back().Type == it.Type) {
      out.back().Value.insert(out.back().Value.end(), it.Value.begin(), it.Value.end());
    } else {
      out.push_back(it);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellow;
  auto items = tlv8::Decode(std::span(data, size));
  if (!items) return 0;
  std::size_t total = 0;
  for (const tlv8::Item& it : items->List()) total += it.Value.size() + 2;
  if (total > size) std::abort();  // an item never takes more than its fragments

  const auto wire = tlv8::Encode(items->List());
  auto again = tlv8::Decode(wire);
  if (!again || again->size() > items->size()) std::abort();
  if (merged(items->List()) != merged(again->List())) std::abort();

  bool seen[256] = {};
  for (const tlv8::Item& it : items->List()) {
    if (tlv8::ReadUint(it.Value).has_value() != (it.Value.size() == 1 || it.Value.size() == 2 ||
                                                  it.Value.size() == 4 || it.Value.size() == 8)) {
      std::abort();
    }
    if (seen[it.Type]) continue;
    seen[it.Type] = true;  // each type's lookups once, so the check stays linear
    const auto all = items->All(it.Type);
    if (all.empty() || items->Get(it.Type).data() != it.Value.data() || all.front().data() != it.Value.data()) {
      std::abort();
    }
    if (items->Byte(it.Type) != (it.Value.size() == 1 ? it.Value[0] : -1)) std::abort();
  }
  return 0;
}
