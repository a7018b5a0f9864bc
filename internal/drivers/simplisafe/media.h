#pragma once
// The byte streams of SimpliSafe's media service: an HTTP answer's body read
// as a Stream while the request runs (the FLV live stream, the MJPEG picture
// stream), and the first JPEG picture in a stream.
//
// Thread-safety: a body stream has one reader; Close may come from any task.
// Lifetime: the stream owns its request's task and joins it when destroyed.
// Errors: "simplisafe: <op>: <cause>" for a failed request (without its
// address), the status error of client.h for a reply that is not 2xx;
// reads give ErrEOF at the body's end and the transfer's error otherwise.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/stream.h"

namespace platform::http {
class Client;
struct Request;
}  // namespace platform::http

namespace brivanta::drivers::simplisafe {

// What the caller's context reaches once the answer's head is in.
enum class Reach { kOpening, kWhole };

// Sends req on a task of its own and gives its body as a stream once a 2xx
// head is in. With kOpening only the opening is bound by ctx (the stream
// runs until its Close); with kWhole ctx bounds the reads too.
[[nodiscard]] platform::Result<std::unique_ptr<platform::Stream>> openBody(
    const platform::Context& ctx, std::shared_ptr<const platform::http::Client> hc, platform::http::Request req,
    std::string op, Reach reach);

// The first whole JPEG (FF D8 through the first FF D9 after it) in at most
// limit bytes of s, read in chunks of 32 KiB.
// Errors: "simplisafe: snapshot: no picture in the reply" when the stream
// (or the limit) ends first, "simplisafe: snapshot: <cause>" for another
// read error.
[[nodiscard]] platform::Result<std::vector<std::uint8_t>> firstJPEG(platform::Stream& s, std::size_t limit = 4u << 20);

}  // namespace brivanta::drivers::simplisafe
