/*
 * Turns lists of typed values into TLV8 bytes and back: one type byte, one length byte, then the
 * value. Encode cuts long values into fragments and Decode joins them again, so callers see whole
 * values. Byte, Uint, Bytes and Text build items, and Items looks them up by type, returning views
 * into its own storage rather than copies.
 */
#include "pellow/tlv8/tlv8.h"

#include <algorithm>

namespace pellow::tlv8 {

const platform::Error ErrTruncated = platform::Error::Sentinel("tlv8: truncated item");

namespace {
constexpr std::size_t kMaxFragment = 255;
}  // namespace

const Item* Items::Find(std::uint8_t t) const {
  for (const Item& it : items_) {
    if (it.Type == t) return &it;
  }
  return nullptr;
}

std::span<const std::uint8_t> Items::Get(std::uint8_t t) const {
  const Item* it = Find(t);
  // An absent item and an empty one look the same to the caller.
  if (it == nullptr) return {};
  return it->Value;
}

int Items::Byte(std::uint8_t t) const {
  const Item* it = Find(t);
  // -1 lies outside the byte range, so a stored FF comes back as 255.
  return it != nullptr && it->Value.size() == 1 ? it->Value[0] : -1;
}

std::vector<std::span<const std::uint8_t>> Items::All(std::uint8_t t) const {
  std::vector<std::span<const std::uint8_t>> out;
  for (const Item& it : items_) {
    if (it.Type == t) out.emplace_back(it.Value);
  }
  return out;
}

std::vector<std::uint8_t> Encode(std::span<const Item> items) {
  std::size_t size = 0;
  for (const Item& it : items) {
    // Two header bytes per fragment, rounded up: 300 bytes need 2 fragments, 304 in all; an empty
    // value still takes one header.
    size += it.Value.size() + 2 * std::max<std::size_t>(1, (it.Value.size() + kMaxFragment - 1) / kMaxFragment);
  }
  std::vector<std::uint8_t> out;
  out.reserve(size);
  for (const Item& it : items) {
    if (it.Value.empty()) {
      out.push_back(it.Type);
      out.push_back(0);
      continue;
    }
    for (std::size_t off = 0; off < it.Value.size(); off += kMaxFragment) {
      const std::size_t n = std::min(kMaxFragment, it.Value.size() - off);
      out.push_back(it.Type);
      out.push_back(static_cast<std::uint8_t>(n));
      out.insert(out.end(), it.Value.begin() + static_cast<std::ptrdiff_t>(off),
                 it.Value.begin() + static_cast<std::ptrdiff_t>(off + n));
    }
  }
  return out;
}

std::vector<std::uint8_t> Encode(std::initializer_list<Item> items) {
  return Encode(std::span<const Item>(items.begin(), items.size()));
}

platform::Result<Items> Decode(std::span<const std::uint8_t> in) {
  std::vector<Item> items;
  bool prevFull = false;  // the previous fragment was exactly 255 bytes long
  std::size_t pos = 0;
  while (pos < in.size()) {
    if (in.size() - pos < 2) return platform::Fail(ErrTruncated);
    const std::uint8_t type = in[pos];
    const std::size_t len = in[pos + 1];
    // At least 2 bytes remain by now, so the unsigned subtraction cannot wrap.
    if (in.size() - pos - 2 < len) return platform::Fail(ErrTruncated);
    const auto value = in.subspan(pos + 2, len);
    // Joins only after a full fragment of the same type: lengths 255 and 45 become one value of
    // 300, while 10 and 10 stay two items.
    if (prevFull && !items.empty() && items.back().Type == type) {
      items.back().Value.insert(items.back().Value.end(), value.begin(), value.end());
    } else {
      items.push_back(Item{type, std::vector<std::uint8_t>(value.begin(), value.end())});
    }
    prevFull = len == kMaxFragment;
    pos += len + 2;
  }
  return Items(std::move(items));
}

platform::Result<Items> DecodeNested(const Items& items, std::uint8_t t) {
  const Item* it = items.Find(t);
  // A missing item counts as an empty list, not an error.
  if (it == nullptr) return Items();
  return Decode(it->Value);
}

Item Byte(std::uint8_t t, std::uint8_t b) { return Item{t, {b}}; }

Item Uint(std::uint8_t t, std::uint64_t v) {
  std::size_t n = 8;
  if (v <= 0xFF) {
    n = 1;
  } else if (v <= 0xFFFF) {
    n = 2;
  } else if (v <= 0xFFFFFFFFu) {
    n = 4;
  }
  Item it{t, std::vector<std::uint8_t>(n)};
  // Least significant byte first: 0x12345 takes 4 bytes, 45 23 01 00, and 0 takes one.
  for (std::size_t i = 0; i < n; ++i) it.Value[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return it;
}

Item Bytes(std::uint8_t t, std::span<const std::uint8_t> v) {
  return Item{t, std::vector<std::uint8_t>(v.begin(), v.end())};
}

Item Text(std::uint8_t t, std::string_view s) {
  return Item{t, std::vector<std::uint8_t>(s.begin(), s.end())};
}

std::optional<std::uint64_t> ReadUint(std::span<const std::uint8_t> v) {
  switch (v.size()) {
    case 1:
    case 2:
    case 4:
    case 8:
      break;
    default:
      return std::nullopt;
  }
  std::uint64_t x = 0;
  // Starts at the last byte, the most significant: 34 12 gives 0x1234.
  for (std::size_t i = v.size(); i-- > 0;) x = (x << 8) | v[i];
  return x;
}

}  // namespace pellow::tlv8
