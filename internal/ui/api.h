#pragma once
// The companion app's JSON API frame: which paired app a request's bearer
// token names, reading a JSON request body within its limit, and writing
// JSON answers and error bodies ({"error": text}). Every app handler is
// built from these.
//
//   std::optional<std::string> name;
//   if (auto bad = readJSON(req, {{"name", &name}})) return std::move(*bad);
//   ...
//   return apiError(404, "no such device");
//   return writeAPI(200, reply);   // an ordered_json, or text already encoded
//
// Thread-safety: every function may be called from any task; the two tables
// are built on first use and only read afterwards.
// Errors: readJSON answers 413 "over 65536 bytes" for a longer body and 400
// "couldn't read the body" for one that is not JSON or does not fit the
// bindings.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "internal/ui/server.h"
#include "internal/ui/store.h"
#include "platform/json_record.h"

namespace brivanta::ui {

// The largest JSON body an app route reads.
inline constexpr std::size_t kAPIBody = 65536;
// The largest body of a hook call, which is never read.
inline constexpr std::size_t kHookBody = 4096;
// The largest body of a pairing request.
inline constexpr std::size_t kPairBody = 4096;

// The paired app that the request's "Authorization: Bearer <token>" names,
// or none (no header, another scheme, an empty or unknown token). Does not
// look at whether a password is set.
[[nodiscard]] std::optional<Sender> appFor(Store& store, const Request& req);

// Reads the request body's first JSON value (what follows it is not looked
// at) as its exact text into raw; a blank body gives "{}". Numbers keep
// their literal text, so platform::json::RawMembers(raw) gives each
// member's value as sent. On failure gives the answer to send: 413 over
// kAPIBody bytes, 400 for a body that is not JSON.
[[nodiscard]] std::optional<Response> readJSON(const Request& req, std::string& raw);
// As above, then decodes that value into fields: keys no binding names are
// ignored, a blank body or null leaves every target as it was, and a value
// of the wrong kind or a document that is no object is a 400.
[[nodiscard]] std::optional<Response> readJSON(const Request& req, const platform::json::Bindings& fields);

// A JSON answer: "Content-Type: application/json", the value encoded as one
// document (<, > and & escaped inside strings) and a line feed. Maps write
// their keys sorted, ordered_json objects in their own order.
[[nodiscard]] Response writeAPI(int status, const platform::json::Json& value);
[[nodiscard]] Response writeAPI(int status, const platform::json::OrderedJson& value);
// The same with a document already encoded (without its final line feed).
[[nodiscard]] Response writeAPIText(int status, std::string encoded);
// The error body {"error": text} with status.
[[nodiscard]] Response apiError(int status, std::string_view text);

// The rank of each device state word: a higher rank is worse and wins when
// several drivers of one kind are folded into one state.
[[nodiscard]] const std::map<std::string, int, std::less<>>& stateRanks();
// The app's field type of each form field kind ("bool" is "toggle"); a kind
// without a row ("secret") has none.
[[nodiscard]] const std::map<std::string, std::string, std::less<>>& kindTypes();
// kindTypes' type for kind, or empty.
[[nodiscard]] std::string kindType(std::string_view kind);

// The body limit of a request to the web port, from its header: kHookBody
// for a hook call, kPairBody for pairing, kAPIBody for the other app routes,
// fallback for every other request.
[[nodiscard]] std::size_t bodyLimit(const Request& req, std::size_t fallback);
// The answer to a request whose body is over bodyLimit: the app's error
// body for app routes, plain text otherwise. Never names the path.
[[nodiscard]] Response bodyTooLarge(const Request& req);
// Whether a request path is a hook's address, which is its credential and
// is never logged or shown.
[[nodiscard]] bool hookPath(std::string_view path);

}  // namespace brivanta::ui
