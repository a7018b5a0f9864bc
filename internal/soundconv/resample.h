#pragma once
// Resampler turns decoded sound of any rate into 16 kHz by straight-line
// interpolation (internal to the package). Each output sample is the line
// between two input samples at its position one input sample back, with the
// previous chunk's last sample standing in before the first, so successive
// chunks join without gaps or repeats. There is no low-pass filter before
// decimation: camera sound is narrow enough for the live view.
//
// Thread-safety: none; one task owns a Resampler.
#include <span>
#include <vector>

namespace brivanta::soundconv::detail {

struct Resampler {
  // Appends the 16 kHz samples of one chunk at this input rate (Hz) to out.
  // At exactly 16000 Hz the chunk is appended as it is and the state is left
  // alone; any other change of rate restarts at position 0 with silence as
  // the previous sample.
  // Requires: rate > 0.
  void Run(std::span<const float> x, int rate, std::vector<float>& out);

  double pos = 0;   // position of the next output sample, in input samples of the next chunk
  int rate = 0;     // input rate the state belongs to; 0 at the start
  float prev = 0;   // last input sample of the previous chunk
};

}  // namespace brivanta::soundconv::detail
