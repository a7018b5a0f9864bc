/*
 * JPEGOf keeps only the JPEG of a timed snapshot; PictureWithin bounds one engine snapshot with a
 * fresh context of its own, cancelled as soon as the call returns.
 */
#include "internal/cloudlive/picture.h"

#include <utility>

namespace brivanta::cloudlive {

platform::Result<std::vector<std::uint8_t>> JPEGOf(hapcam::TimedSource& src, const platform::Context& ctx) {
  auto p = src.SnapshotAt(ctx);
  if (!p) return platform::Fail(p.error());
  return std::move(p->JPEG);
}

platform::Result<std::vector<std::uint8_t>> PictureWithin(hapcam::Camera& cam, platform::Clock::Duration budget) {
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), budget);
  auto r = cam.Snapshot(ctx);
  cancel();
  return r;
}

}  // namespace brivanta::cloudlive
