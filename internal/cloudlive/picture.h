#pragma once
// The two picture calls every cloud camera's accessory answers the same way:
// the engine's untimed picture from the camera's timed one, and the
// accessory server's picture callback, which asks the engine for its picture
// within a budget whatever the size asked.
//
//   Result<Bytes> Snapshot(ctx) override { return cloudlive::JPEGOf(*this, ctx); }
//   server.Snapshot = [cam](...) { return cloudlive::PictureWithin(*cam->Cam, 15s); };
//
// Thread-safety: as the source's and the engine's calls they make.
// Errors: the source's or the engine's, unchanged; the budget's end as the
// engine reports it.
#include <cstdint>
#include <vector>

#include "internal/hapcam/camera.h"
#include "internal/hapcam/source.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::cloudlive {

// The JPEG of src.SnapshotAt(ctx).
[[nodiscard]] platform::Result<std::vector<std::uint8_t>> JPEGOf(hapcam::TimedSource& src,
                                                                 const platform::Context& ctx);

// cam.Snapshot under a context that ends after budget.
[[nodiscard]] platform::Result<std::vector<std::uint8_t>> PictureWithin(hapcam::Camera& cam,
                                                                        platform::Clock::Duration budget);

}  // namespace brivanta::cloudlive
