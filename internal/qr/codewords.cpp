/*
 * Turns text into the codeword sequence that Place draws. Fits sizes a candidate version and
 * level, DataBits packs the text through a BitBuffer, and Interleave splits the result into blocks
 * and adds error correction. Fits and DataBits must agree on segment layout, so both take the
 * count width from CountBits.
 */
#include "internal/qr/codewords.h"

#include <algorithm>
#include <cstring>

#include "internal/qr/reed_solomon.h"
#include "internal/qr/tables.h"

namespace brivanta::qr::detail {
namespace {

constexpr char kAlnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

int AlnumValue(char c) { return static_cast<int>(std::strchr(kAlnum, c) - kAlnum); }

int CountBits(bool alnum, int version) {
  if (version <= 9) return alnum ? 9 : 8;
  return alnum ? 11 : 16;
}

// Bits appended most significant first.
class BitBuffer {
 public:
  void Put(std::uint32_t v, int count) {
    for (int i = count - 1; i >= 0; --i) {
      // A new byte starts as zero, so only 1 bits need writing: Put(0b0100, 4) on an empty buffer
      // leaves 0x40.
      if (bits_ % 8 == 0) bytes_.push_back(0);
      if ((v >> i) & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (bits_ % 8));
      ++bits_;
    }
  }
  [[nodiscard]] std::size_t Bits() const { return bits_; }
  [[nodiscard]] std::vector<std::uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t bits_ = 0;
};

}  // namespace

bool IsAlnum(std::string_view text) {
  // strchr also matches the string's terminator, so a NUL byte has to be ruled out first. Empty
  // text passes.
  return std::all_of(text.begin(), text.end(), [](char c) { return c != '\0' && std::strchr(kAlnum, c) != nullptr; });
}

bool Fits(std::string_view text, bool alnum, int version, Level level) {
  const int count_bits = CountBits(alnum, version);
  // The count field limits the length too: 8 bits hold at most 255 bytes.
  if (text.size() >= (std::size_t{1} << count_bits)) return false;
  const std::size_t n = text.size();
  // Example: 11 alphanumeric characters at version 1 take 4 + 9 + 55 + 6 = 74 bits.
  const std::size_t bits = 4 + count_bits + (alnum ? 11 * (n / 2) + 6 * (n % 2) : 8 * n);
  return bits <= 8 * static_cast<std::size_t>(DataCodewords(version, level));
}

std::vector<std::uint8_t> DataBits(std::string_view text, bool alnum, int version, Level level) {
  const std::size_t capacity = 8 * static_cast<std::size_t>(DataCodewords(version, level));
  BitBuffer b;
  b.Put(alnum ? 0b0010 : 0b0100, 4);
  b.Put(static_cast<std::uint32_t>(text.size()), CountBits(alnum, version));
  if (alnum) {
    std::size_t i = 0;
    // The largest pair, 45 × 44 + 44 = 2024, stays below 2^11. "HE" becomes 45 × 17 + 14 = 779.
    for (; i + 1 < text.size(); i += 2) b.Put(45 * AlnumValue(text[i]) + AlnumValue(text[i + 1]), 11);
    if (i < text.size()) b.Put(AlnumValue(text[i]), 6);
  } else {
    for (char c : text) b.Put(static_cast<std::uint8_t>(c), 8);
  }
  // The subtraction is unsigned, so the text must fit or it would wrap. With under four bits left,
  // the terminator shrinks.
  b.Put(0, static_cast<int>(std::min<std::size_t>(4, capacity - b.Bits())));
  if (b.Bits() % 8 != 0) b.Put(0, static_cast<int>(8 - b.Bits() % 8));
  std::vector<std::uint8_t> out = b.Take();
  // The XOR flips pad between 0xEC and 0x11.
  for (std::uint8_t pad = 0xEC; out.size() < capacity / 8; pad ^= 0xEC ^ 0x11) out.push_back(pad);
  return out;
}

std::vector<std::uint8_t> Interleave(std::span<const std::uint8_t> data, int version, Level level) {
  const Blocks& b = BlocksFor(version, level);
  std::vector<std::span<const std::uint8_t>> blocks;
  std::vector<std::vector<std::uint8_t>> ecc;
  std::size_t at = 0;
  for (int k = 0; k < b.g1_blocks + b.g2_blocks; ++k) {
    const std::size_t len = k < b.g1_blocks ? b.g1_data : b.g2_data;
    blocks.push_back(data.subspan(at, len));
    ecc.push_back(RSRemainder(blocks.back(), b.ec_per_block));
    at += len;
  }
  std::vector<std::uint8_t> out;
  const std::size_t longest = std::max(b.g1_data, b.g2_data);
  for (std::size_t i = 0; i < longest; ++i) {
    for (const auto& block : blocks) {
      // Blocks may differ in length; at 5-Q the 16th column comes from the two longer blocks
      // alone.
      if (i < block.size()) out.push_back(block[i]);
    }
  }
  for (int i = 0; i < b.ec_per_block; ++i) {
    for (const auto& e : ecc) out.push_back(e[i]);
  }
  return out;
}

}  // namespace brivanta::qr::detail
