#pragma once
// WeakSource breaks the loop between a camera accessory and its engine: the
// engine holds its Source for as long as it lives and the accessory holds the
// engine, so the Source the engine gets reaches the accessory through a weak
// pointer and neither keeps the other alive.
//
//   auto src = hapcam::WeakSource(weak_from_this(), platform::Error("acme: the camera's accessory is gone"));
//   Cam = hapcam::Camera::New(src, assign, logf, clock);
//
// Thread-safety: as the camera's own Source; each call locks the pointer.
// Errors: once the camera is gone every call gives gone; before, the camera's
// own.
#include <memory>

#include "internal/hapcam/source.h"
#include "platform/error.h"

namespace brivanta::hapcam {

// A Source that calls cam while it lives; a TimedSource too where cam was one
// when this was made.
[[nodiscard]] std::shared_ptr<Source> WeakSource(const std::weak_ptr<Source>& cam, platform::Error gone);

}  // namespace brivanta::hapcam
