#pragma once
// What the client of a device that answers its own JSON over plain HTTP on
// the home network does with each exchange, written once: the request made
// through localDo, any status but 200 refused, and the answer parsed and
// decoded into the caller's bindings, each error in the device's words.
//
//   constexpr lights::jsonDevice kAPI{.Driver = "lamp", .Brand = "Lamp"};
//   auto body = kAPI.Do(ctx, c.HTTP, c.Host, "GET", "/api/state", url);
//   if (!body) return Fail(body.error());
//   return kAPI.Read<State>("/api/state", *body, stateFields);   // json::Bindings stateFields(State&)
//
// Thread-safety: a constant; its calls may run on several tasks at once.
// Errors: Do gives "<driver>: no address" for an empty host, localDo's
// transport errors, and "<driver>: <method> <path>: <status>" for an answer
// whose status isn't 200; Decode gives "<driver>: <path> isn't <brand>'s
// JSON: <cause>", keeping the parser's or the decoder's error for Is.
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/client.h"
#include "platform/json_record.h"

namespace brivanta::lights {

struct jsonDevice {
  std::string_view Driver;  // each error's first word: the driver's name
  std::string_view Brand;   // whose JSON an answer must be: the maker's name

  // The body of the answer to method url (path is url's path, for the
  // errors), with a JSON body when body is not empty; through via, or
  // localHTTP() when null.
  [[nodiscard]] platform::Result<std::string> Do(const platform::Context& ctx, const platform::http::Client* via,
                                                 std::string_view host, std::string_view method,
                                                 std::string_view path, std::string url,
                                                 std::string_view body = {}) const;

  // body, the answer to path, parsed and decoded into b.
  [[nodiscard]] platform::Result<void> Decode(std::string_view path, std::string_view body,
                                              const platform::json::Bindings& b) const;

  // A T read from body, the answer to path, through the bindings fields
  // gives for it (json::Bindings fields(T&)).
  template <typename T, typename Fields>
  [[nodiscard]] platform::Result<T> Read(std::string_view path, std::string_view body, Fields fields) const {
    T v{};
    if (auto r = Decode(path, body, fields(v)); !r) return platform::Fail(r.error());
    return v;
  }
};

}  // namespace brivanta::lights
