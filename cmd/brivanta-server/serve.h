#pragma once
// serve is the long-running body of brivanta-server: it builds every part of
// the running system in one fixed order, starts their tasks, logs the ready
// line, waits for the first server error or an interrupt or termination
// signal, and then stops what it started in the reverse order.
//
// Thread-safety: serve and serveUntil are called once per process (a test may
// call serveUntil again after the first call returned). What they hold
// themselves (options, setup, location) is written before any task starts and
// only read afterwards.
// Lifetime: every task started here has ended when they return.
// Errors: the first fatal start-up error, or the first error a server task
// reports; none after a signal (or the end of stop).
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cmd/brivanta-server/options.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/net/ip.h"
#include "tandrel/mdns/responder.h"

namespace brivanta {

// Stop operations, run in the reverse order of their registration, once.
// Thread-safety: none; the serving task owns it.
class stopStack {
 public:
  stopStack() = default;
  stopStack(const stopStack&) = delete;
  stopStack& operator=(const stopStack&) = delete;
  ~stopStack() { run(); }

  void push(std::function<void()> op) { ops_.push_back(std::move(op)); }
  // Runs what was pushed, newest first, and forgets it.
  void run();

 private:
  std::vector<std::function<void()>> ops_;
};

// Serves until a server task fails or SIGINT or SIGTERM arrives. The web
// interface shows the lines logf writes (they reach its log through the
// program's logger).
[[nodiscard]] platform::Result<void> serve(options o, const Interface& ifi, const platform::LogFunc& logf);

// serve, taking the end of stop for the signal.
[[nodiscard]] platform::Result<void> serveUntil(options o, const Interface& ifi, const platform::LogFunc& logf,
                                                const platform::Context& stop);

// The API token of -api-token-file: the file's text without surrounding
// white space, at least 16 bytes. The token itself never appears in an error.
[[nodiscard]] platform::Result<std::string> readAPIToken(const std::string& path);

using addrReader = std::function<platform::Result<std::vector<platform::net::IP>>()>;

// Every period until ctx ends: reads the addresses and hands a non-empty list
// to the responder, logging "addresses now %v" when that changed what it
// publishes. A read error or an empty list skips the tick. The period passes
// on clock.
void followAddrs(const platform::Context& ctx, const addrReader& read, tandrel::mdns::Responder& r,
                 platform::Clock::Duration period, const platform::LogFunc& logf,
                 platform::Clock& clock = platform::SystemClock());

// Go's %v of an address list: "[a b c]".
[[nodiscard]] std::string addrList(const std::vector<platform::net::IP>& addrs);

}  // namespace brivanta
