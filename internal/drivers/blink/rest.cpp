// The REST operations of the tier host.
#include <fmt/format.h>

#include "internal/drivers/blink/client.h"

namespace brivanta::drivers::blink {

namespace {

using platform::Context;
using platform::Error;
using platform::Fail;
using platform::Result;
using namespace std::chrono_literals;

// Bounds wait(): each read that finds the command unfinished is followed by a 1 s sleep, so a
// command gets about a minute plus the time of the requests.
constexpr int kCommandReads = 60;
// 4 << 20 is 4,194,304 bytes; Picture hands it to raw() as the limit for one picture.
constexpr std::size_t kPictureLimit = 4u << 20;

// Puts the operation's name before a decoder's error and passes a good result through untouched.
// Errors of call() don't go through here: call() is given the operation's name itself.
template <typename T>
Result<T> named(Result<T> r, std::string_view op) {
  if (!r) return Fail(Error::Wrapping(fmt::format("blink: {}: {}", op, r.error().Text()), r.error()));
  return r;
}

// A time in UTC as "2006-01-02T15:04:05+0000".
std::string sinceText(std::chrono::system_clock::time_point t) {
  // Rounds down, so 12:00:00.900 becomes 12:00:00 and the query never starts later than the time
  // asked for.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(secs)};
  const std::chrono::hh_mm_ss hms{secs - std::chrono::floor<std::chrono::days>(secs)};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+0000", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

}  // namespace

Result<Home> Client::Homescreen(const Context& ctx) {
  auto body = call(ctx, "GET", fmt::format("{}/api/v3/accounts/{}/homescreen", TierHost(), AccountID), "homescreen");
  if (!body) return Fail(body.error());
  return named(decodeHome(*body), "homescreen");
}

// The word in op serves both as the last part of the path and as the name in errors. Success means
// that wait() saw the command through, not just that the host took the request.
Result<void> Client::SetArmed(const Context& ctx, std::int64_t network, bool arm) {
  const std::string_view op = arm ? "arm" : "disarm";
  auto body = call(ctx, "POST",
                   fmt::format("{}/api/v1/accounts/{}/networks/{}/state/{}", TierHost(), AccountID, network, op), op);
  if (!body) return Fail(body.error());
  auto cmd = named(decodeCommand(*body), op);
  if (!cmd) return Fail(cmd.error());
  return wait(ctx, *cmd);
}

Result<CommandStatus> Client::commandStatus(const Context& ctx, std::int64_t network, std::int64_t command) {
  auto body =
      call(ctx, "GET", fmt::format("{}/network/{}/command/{}", TierHost(), network, command), "command status");
  if (!body) return Fail(body.error());
  return named(decodeCommandStatus(*body), "command status");
}

Result<void> Client::commandDone(const Context& ctx, std::int64_t network, std::int64_t command) {
  auto body =
      call(ctx, "POST", fmt::format("{}/network/{}/command/{}/done/", TierHost(), network, command), "command done");
  if (!body) return Fail(body.error());
  return {};
}

Result<void> Client::wait(const Context& ctx, const Command& cmd) {
  // Without both IDs there is no status to ask for, so the command counts as done.
  if (cmd.ID == 0 || cmd.NetworkID == 0) return {};
  for (int i = 0; i < kCommandReads; ++i) {
    auto s = commandStatus(ctx, cmd.NetworkID, cmd.ID);
    if (!s) return Fail(s.error());
    if (s->Complete) return {};
    // Complete is tested first, so a finished command succeeds whatever its code. Codes 0 and 908
    // keep the loop going; another code ends it at once.
    if (s->Code != 0 && s->Code != 908) return Fail(Error(fmt::format("blink: the command failed (code {})", s->Code)));
    // A failed sleep ends the wait with its own error instead of going on to the next read.
    if (auto r = clock_->Sleep(ctx, 1s); !r) return Fail(r.error());
  }
  return Fail(Error("blink: the command didn't finish in time"));
}

// The address depends on the kind and the action. With account 42 and network 7, a thumbnail of
// mini 5 is /api/v1/accounts/42/networks/7/owls/5/thumbnail, and one of a camera of another kind
// with ID 1 is /network/7/camera/1/thumbnail.
std::string Client::actionURL(std::string_view action, const Camera& cam) const {
  const std::string host = TierHost();
  const std::string account = fmt::format("{}", AccountID);
  if (cam.Kind == "mini" || cam.Kind == "doorbell") {
    const std::string_view list = cam.Kind == "mini" ? "owls" : "doorbells";
    if (action == "liveview") {
      return fmt::format("{}/api/v2/accounts/{}/networks/{}/{}/{}/liveview", host, account, cam.NetworkID, list,
                         cam.ID);
    }
    return fmt::format("{}/api/v1/accounts/{}/networks/{}/{}/{}/{}", host, account, cam.NetworkID, list, cam.ID,
                       action);
  }
  if (action == "liveview") {
    return fmt::format("{}/api/v6/accounts/{}/networks/{}/cameras/{}/liveview", host, account, cam.NetworkID, cam.ID);
  }
  return fmt::format("{}/network/{}/camera/{}/{}", host, cam.NetworkID, cam.ID, action);
}

Result<void> Client::Snap(const Context& ctx, const Camera& cam) {
  auto body = call(ctx, "POST", actionURL("thumbnail", cam), "snapshot");
  if (!body) return Fail(body.error());
  auto cmd = named(decodeCommand(*body), "snapshot");
  if (!cmd) return Fail(cmd.error());
  // A reply such as {"id":99} names no network, and wait() takes a zero network as nothing to wait
  // for. The camera's own network keeps Snap from returning too early.
  if (cmd->NetworkID == 0) cmd->NetworkID = cam.NetworkID;
  return wait(ctx, *cmd);
}

Result<std::vector<std::uint8_t>> Client::Picture(const Context& ctx, std::string_view path) {
  // The path is joined straight to the host, so it must start with a slash, or its first
  // characters would become part of the host name.
  if (!path.starts_with("/") || path.starts_with("//")) return Fail(Error("blink: not a picture on Blink's server"));
  std::string p(path);
  // "/pic/a" becomes "/pic/a.jpg"; "/pic/a.jpg" and "/pic/a?x=1" stay as they are.
  if (p.find(".jpg") == std::string::npos && p.find('?') == std::string::npos) p += ".jpg";
  auto body = raw(ctx, "GET", TierHost() + p, "picture", {}, kPictureLimit);
  if (!body) return Fail(body.error());
  // The size is tested first so that both bytes exist. FF D8 opens a JPEG; the casts matter
  // because a signed char holding FF would compare as -1.
  if (body->size() < 2 || static_cast<unsigned char>((*body)[0]) != 0xFF ||
      static_cast<unsigned char>((*body)[1]) != 0xD8) {
    return Fail(Error("blink: the picture isn't a JPEG"));
  }
  return std::vector<std::uint8_t>(body->begin(), body->end());
}

Result<std::vector<Media>> Client::MediaSince(const Context& ctx, std::chrono::system_clock::time_point since) {
  // The "+" in the time would be read as a space in a form query if it weren't escaped. Only the
  // first page is asked for.
  const std::string query = encodeForm({{"page", "1"}, {"since", sinceText(since)}});
  auto body =
      call(ctx, "GET", fmt::format("{}/api/v1/accounts/{}/media/changed?{}", TierHost(), AccountID, query), "media");
  if (!body) return Fail(body.error());
  return named(decodeMedia(*body), "media");
}

}  // namespace brivanta::drivers::blink
