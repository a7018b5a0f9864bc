#pragma once
// How sleeping cameras tell the helper of motion: a webhook the camera calls
// when it wakes ("http://<helper>:8751/reolink/<hook key>") and a mail to its
// mailbox ("<mail key>@" kMailDomain) on the helper's mail-in server at port
// 2525. Here are the keys and addresses, the tests of which settings in a
// camera are the helper's own, and the two servers, which push each alert to
// the camera's accessory.
//
//   camTable hooks{{"9f…", acc}};
//   serveReolinkHooks(ctx, hooks, logf, tasks);           // nothing when empty
//   serveReolinkMail(ctx, dir, mails, logf, tasks);       // only with a camera saved
//
// Thread-safety: the tables are complete before a server starts and only
// read afterwards; the handler and the mailbox callbacks run on the servers'
// connection tasks, several at once.
// Lifetime: the servers end with ctx; their tasks run in the group given.
// Secrets: the mail password goes to the mail server only, never to a log.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "internal/drivers/reolink/accessory.h"
#include "internal/mailin/server.h"
#include "internal/reolink/types.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/http/server.h"
#include "platform/log.h"
#include "platform/net/ip.h"
#include "platform/task_group.h"

namespace brivanta::drivers::reolink {

// The domain of the cameras' mailboxes; it never has to resolve, as the
// cameras are given the helper's address as their mail server.
inline constexpr std::string_view kMailDomain = "cams.brivanta.home.arpa";
inline constexpr std::uint16_t kMailPort = 2525;
inline constexpr std::uint16_t kHookPort = 8751;

// Cameras by hook key or by mail key.
using camTable = std::map<std::string, std::shared_ptr<Accessory>, std::less<>>;

// bytes from the secure random source as lower-case hex digits.
[[nodiscard]] std::string randomHex(std::size_t bytes);
// 32 lower-case hex digits from the secure random source.
[[nodiscard]] std::string newHookKey();
// "http://<local>:8751/reolink/<key>"; an IPv4 address inside IPv6 written
// plain, an IPv6 one in brackets.
[[nodiscard]] std::string reolinkHookURL(const platform::net::IP& local, std::string_view key);
// Whether url is one the helper writes: scheme http, port 8751, a path
// under /reolink/, whatever the host and key.
[[nodiscard]] bool ourHook(std::string_view url);
// Whether a camera's mail settings are the helper's: port 2525 and the first
// recipient or the user at kMailDomain.
[[nodiscard]] bool ourMail(const rl::Email& e);

// The mail server's two callbacks over the mail table: Known also takes a
// mail key saved since the start (read from dir under the accounts lock);
// Deliver pushes motion to each camera mailed.
struct mailbox {
  std::function<bool(std::string_view)> known;
  std::function<void(const mailin::Mail&)> deliver;
};
[[nodiscard]] mailbox reolinkMailbox(camTable mails, std::string dir, platform::LogFunc logf);
// The webhook server's handler over the hook table.
[[nodiscard]] platform::http::Handler reolinkHooks(camTable hooks, platform::LogFunc logf);

// The webhook server's limits: 10 s for a request's header, 120 s idle,
// bodies up to 64 KiB ("too long" past it), 32 connections at once and 8
// from one address, in the listeners' pool; a connection that posted to one
// of hooks' paths is kept, any other gives way to a newer one when all 32
// are taken.
[[nodiscard]] platform::http::ServerOptions hookServerOptions(const camTable& hooks);
// Starts the webhook server on every interface when hooks is not empty.
void serveReolinkHooks(const platform::Context& ctx, camTable hooks, platform::LogFunc logf,
                       platform::TaskGroup& tasks, std::uint16_t port = kHookPort);
// Starts the mail server on every interface when dir's accounts file has a
// camera saved.
void serveReolinkMail(const platform::Context& ctx, const std::string& dir, camTable mails, platform::LogFunc logf,
                      platform::TaskGroup& tasks, std::uint16_t port = kMailPort, platform::Clock* clock = nullptr);

}  // namespace brivanta::drivers::reolink
