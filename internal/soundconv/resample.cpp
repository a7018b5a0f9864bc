#include "internal/soundconv/resample.h"

namespace brivanta::soundconv::detail {

namespace {
constexpr int kOutRate = 16000;
}

void Resampler::Run(std::span<const float> x, int inRate, std::vector<float>& out) {
  if (inRate == kOutRate) {
    out.insert(out.end(), x.begin(), x.end());
    return;
  }
  if (inRate != rate) {
    rate = inRate;
    pos = 0;
    prev = 0;
  }
  const double step = static_cast<double>(inRate) / kOutRate;
  const double n = static_cast<double>(x.size());
  while (pos < n) {
    const auto i = static_cast<std::size_t>(pos);
    const double a = i > 0 ? x[i - 1] : prev;
    const double b = x[i];
    out.push_back(static_cast<float>(a + (b - a) * (pos - static_cast<double>(i))));
    pos += step;
  }
  pos -= n;
  if (!x.empty()) prev = x.back();
}

}  // namespace brivanta::soundconv::detail
