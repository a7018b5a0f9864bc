#pragma once
// The live view of a camera: Home sets a session up with a setup-endpoints
// write ("118") and starts, reconfigures or ends it with a
// selected-configuration write ("117"). A started session asks the camera's
// Source for a live stream and forwards its H.264 and Opus RTP to Home over
// SRTP from two UDP sockets, sends sender reports every 500 ms, asks for key
// frames, plays Home's talk-back audio to the stream, and ends when Home
// closes it, goes silent or the stream ends. Sessions live in the camera's
// view table (Camera::views) as LiveView entries.
//
// The camera's write handlers call the two entry points:
//
//   c118->OnWriteValue = [weak](const hap::Value& v) -> Result<hap::Input> {
//     auto cam = weak.lock(); if (!cam) return ...;
//     return setupView(cam, v);
//   };
//   c117->OnWriteValue = ... selectView(cam, v) ...;
//
// Timers (30 s to start, 500 ms reports, 10 s key frames, 15 s/5 s silence)
// run on the camera's clock.
//
// Thread-safety: both may be called from any task (the HAP server's
// connection tasks); sessions guard themselves.
// Lifetime: a started session runs on its camera's task group (goView) and
// borrows the camera; the camera stops its sessions and waits for their tasks
// before it goes, whether or not Close was called.
// A secure-video camera's view carries H.265 access units, packed into RTP
// (hevcPacker) before they take the same video path.
//
// Errors: malformed writes fail with hap::Status -70410, a start that loses
// to another live view with -70403; a setup that cannot be served replies
// with status 1 or 2 in the setup-endpoints response, not an error.
#include <cstdint>
#include <memory>

#include "internal/hapcam/camera.h"
#include "pellow/hap/value.h"
#include "platform/error.h"

namespace pellow::camera {
struct Selected;
}

namespace brivanta::hapcam {

// Write handler of the setup endpoints ("118"): value as the server decoded
// it (bytes, or Base64 text). The reply is the setup-endpoints response.
[[nodiscard]] platform::Result<pellow::hap::Input> setupView(const std::shared_ptr<Camera>& cam,
                                                             const pellow::hap::Value& value);
// Write handler of the selected configuration ("117"); the reply is the
// written value as it came. A start that gets no task for its view stops it
// and answers the HAP status out of resources.
[[nodiscard]] platform::Result<pellow::hap::Input> selectView(const std::shared_ptr<Camera>& cam,
                                                              const pellow::hap::Value& value);

// Publishes the streaming status: 1 while any view of the table is started.
void setStatus(Camera& cam);

// How startView went.
enum class viewStart { kNoView, kBusy, kAlready, kStarted, kNotStarted };

// Starts the view set up under id with the configuration sel, for the
// secure-video camera's streaming control: kNoView when setupView made no
// view under id; kBusy, with the view stopped as "another live view started
// first", when another view runs; kAlready when it runs already (nothing
// changes); else kStarted, its task running, sending as SSRC videoSSRC and
// audioSSRC where they are not 0, or kNotStarted, the view stopped as "the
// camera didn't start it", when no task could be had for it. The busy check
// and the start happen in one hold of the table's lock.
[[nodiscard]] viewStart startView(const std::shared_ptr<Camera>& cam, const SessionID& id,
                                  const pellow::camera::Selected& sel, std::uint32_t videoSSRC,
                                  std::uint32_t audioSSRC);

}  // namespace brivanta::hapcam
