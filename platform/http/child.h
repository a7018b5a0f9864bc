#pragma once
// A request made by a short-lived child process instead of the caller's own:
// the child loads libcurl with the libraries it brings, makes the one request
// and hands the answer back; the calling process never maps them. A program
// that runs for months and reaches out once a day keeps those megabytes to
// itself this way, since a loaded libcurl can't be unloaded safely.
//
// A Client made with a child's arguments makes every request so:
//
//   Client c({.timeout = 120s, .https_only = true}, SelfChild());
//   auto r = c.Get(ctx, "https://example.org/VERSION.txt", 257);
//
// and the program's main hands itself over to ServeChild when started as the
// child:
//
//   if (argc == 2 && argv[1] == kChildArg) return ServeChild();
//
// The parent writes the request and the client's options to the child's
// standard input and reads its answer from its standard output (both one
// socket pair), in a framing of length-prefixed fields that begins with a
// version line. The answer is bounded: a child that sends more than the
// request's body_limit and a head's room is killed and the request fails, and
// so does one whose answer stops short of a whole frame. The child is killed
// when the request's Context ends, or when the client's time limit has passed
// by a few seconds without an answer; it is always reaped before Do returns.
//
// Not available in a child: streamed answers and a certificate check by
// callback (neither crosses a process boundary); such a request fails.
//
// Thread-safety: Do in child mode may run on several tasks at once, each with
// a child of its own.
// Errors: as Client's ("Get \"<url>\": <cause>"); the child's own failure
// reads "the request's child process <what>".
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/client.h"

namespace platform::http {

// The one argument that starts this program as a request's child.
inline constexpr std::string_view kChildArg = "-http-request-child";

// The arguments that start this program again as a request's child.
[[nodiscard]] std::vector<std::string> SelfChild();

// The child's side: reads one request from standard input, makes it in this
// process and writes the answer to standard output. The process's exit
// status: 0 once an answer (also a failed request's) is written, 2 for a
// request it could not read.
[[nodiscard]] int ServeChild();

// Client::Do's path for a client made with a child's arguments.
[[nodiscard]] Result<Response> DoInChild(const Context& ctx, const ClientOptions& opts,
                                         const std::vector<std::string>& child, const Request& req);

// The error of a request that could not be made or answered:
// "<Method> \"<url>\": <cause>", keeping cause for Is.
[[nodiscard]] Error RequestError(const Request& req, const Error& cause);

}  // namespace platform::http
