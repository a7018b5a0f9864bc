#pragma once
// Client talks to one Yeelight bulb or light strip over its LAN control
// protocol: JSON commands, one per line, on a TCP connection to port 55443.
// A conversation (Do) opens one connection, sends its commands in order,
// each numbered from the client's own counter, waits for the answer that
// carries each command's number and closes the connection.
//
//   yeelight::Client c{.Host = "192.168.1.30"};
//   auto props = c.State(ctx);                                   // a poll
//   auto r = c.Do(ctx, {{"set_power", {"on", "smooth", 300}}});  // a write
//
// Thread-safety: a Client's conversations run one at a time (its lock is
// held for the whole of each), so a bulb never sees two connections of one
// client at once; Do and State may be called from any task.
// Lifetime: a Client keeps no connection between conversations; it is not
// copied or moved once in use (it holds its lock and counter).
// Errors: the dialer's (without a prefix); "yeelight: <method>: <cause>" when
// the 5 seconds of a conversation are up or the caller's context ends while a
// command waits for its answer; "yeelight: connection closed" when the bulb
// hangs up first; the bulb's error answer as deviceError ("yeelight: error
// <code>: <message>", found with platform::As); "yeelight: get_prop: <n>
// values, want 8" and "yeelight: get_prop: power <quoted>" for a state
// answer of the wrong shape.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/net/tcp.h"

namespace brivanta::drivers::yeelight {

inline constexpr std::uint16_t kPort = 55443;
// How long one conversation may take in all, under the caller's context.
inline constexpr std::chrono::seconds kConversation{5};
// The longest answer line read; a longer one fails the conversation.
inline constexpr std::size_t kMaxLine = 64 * 1024;

// Opens a connection: (context, network "tcp", address "host:port").
using Dialer = std::function<platform::Result<std::unique_ptr<platform::net::Conn>>(
    const platform::Context& ctx, std::string_view network, std::string_view address)>;

// One parameter of a command: a text or a whole number, which is all the
// bulbs take.
using Param = std::variant<std::string, std::int64_t>;

// One command: its method and its parameters (sent as a JSON list, empty
// when there are none).
struct Command {
  std::string Method;
  std::vector<Param> Params{};
};

// A bulb's error answer, carried by the error it fails with.
struct deviceError {
  std::int64_t Code = 0;
  std::string Message;
};
[[nodiscard]] platform::Error errorOf(deviceError e);

// What get_prop reads; a number the bulb did not send as one is -1.
struct Props {
  bool On = false;
  std::int64_t Bright = -1, CT = -1, RGB = -1, Hue = -1, Sat = -1, Mode = -1;
  std::string Name;
  friend bool operator==(const Props&, const Props&) = default;
};

// The address dialled for host: as it is when it carries a port, else
// "host:55443", an IPv6 host in brackets.
[[nodiscard]] std::string DialAddress(std::string_view host);

// The request line of command number id, with its line end.
[[nodiscard]] std::string requestLine(std::int64_t id, const Command& c);

// The results of the answer to command number id in line, one text per
// element of "result" (a string's content, any other value's JSON text as
// written): nullopt when the line is not that answer (not a JSON object, no
// "id", another "id"); the bulb's error when it carries "error".
[[nodiscard]] std::optional<platform::Result<std::vector<std::string>>> answerTo(std::int64_t id,
                                                                                 std::string_view line);

// The get_prop answer read as Props.
[[nodiscard]] platform::Result<Props> propsOf(const std::vector<std::string>& values);

// The plain dial: TCP to address ("host:port").
[[nodiscard]] platform::Result<std::unique_ptr<platform::net::Conn>> DialTCP(const platform::Context& ctx,
                                                                            std::string_view network,
                                                                            std::string_view address);

class Client {
 public:
  explicit Client(std::string host, Dialer dial = {}, std::chrono::milliseconds limit = kConversation)
      : Host(std::move(host)), Dial(std::move(dial)), Limit(limit) {}

  // Fixed after construction.
  const std::string Host;                // the bulb's address, normally an IPv4 address without a port
  const Dialer Dial;                     // none: DialTCP
  const std::chrono::milliseconds Limit;  // one conversation's time

  // One conversation: the commands in order on one connection; one list of
  // texts per command, or the first failure.
  [[nodiscard]] platform::Result<std::vector<std::vector<std::string>>> Do(const platform::Context& ctx,
                                                                          const std::vector<Command>& cmds);
  // get_prop of power, bright, ct, rgb, hue, sat, color_mode and name.
  [[nodiscard]] platform::Result<Props> State(const platform::Context& ctx);

 private:
  std::mutex mu_;  // held for each conversation
  // Guarded by mu_: the number of the last command sent.
  std::int64_t next_ = 0;
};

}  // namespace brivanta::drivers::yeelight
