/*
 * Picks the smallest version that holds the text, raises the level as far as that version allows,
 * then builds the symbol and masks it. Function patterns and format modules must be in place
 * before Place runs, because it fills whatever is not marked as function.
 */
#include "internal/qr/code.h"
#include "internal/qr/codewords.h"
#include "internal/qr/symbol.h"
#include "internal/qr/tables.h"

namespace brivanta::qr {
namespace {

// Tries every mask on the filled symbol and keeps the lowest penalty; a tie
// goes to the lower mask number.
int ChooseMask(detail::Symbol& s, Level level) {
  int best = 0;
  int best_score = 0;
  for (int mask = 0; mask < 8; ++mask) {
    detail::ApplyMask(s, mask);
    detail::DrawFormat(s, level, mask);
    const int score = detail::Penalty(s);
    // Restores the unmasked data for the next round. The format modules still show the last mask
    // tried, so Encode draws them again.
    detail::ApplyMask(s, mask);
    if (mask == 0 || score < best_score) {
      best = mask;
      best_score = score;
    }
  }
  return best;
}

}  // namespace

platform::Result<Code> Encode(std::string_view text, Level level) {
  const int l = static_cast<int>(level);
  if (l < 0 || l > 3) return platform::Fail("qr: bad level");
  const bool alnum = detail::IsAlnum(text);
  // The version bound is tested before Fits, which keeps the table lookup in range.
  int version = 1;
  while (version <= detail::kMaxVersion && !detail::Fits(text, alnum, version, level)) ++version;
  if (version > detail::kMaxVersion) return platform::Fail("qr: text too long");
  // One byte asked for at level L needs 20 bits and ends up at H, whose version 1 holds 72.
  while (level != Level::kH && detail::Fits(text, alnum, version, static_cast<Level>(static_cast<int>(level) + 1))) {
    level = static_cast<Level>(static_cast<int>(level) + 1);
  }

  detail::Symbol s(version);
  detail::FunctionPatterns(s, version);
  detail::DrawFormat(s, level, 0);
  detail::Place(s, detail::Interleave(detail::DataBits(text, alnum, version, level), version, level));
  const int mask = ChooseMask(s, level);
  detail::ApplyMask(s, mask);
  detail::DrawFormat(s, level, mask);
  return Code(version, level, mask, s.size, std::move(s.dark));
}

}  // namespace brivanta::qr
