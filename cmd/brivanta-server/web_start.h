#pragma once
// Starting the web page from the serve loop: the account store, the web
// server's configuration from the options and the running parts, one port
// that answers plain HTTP and TLS, and the stop function.
//
// Thread-safety: startUI runs on the serve loop's task; the stop function it
// gives is run once, by the same task.
// Errors: startUI gives the account store's error, the web server's (a
// template that does not parse), or "-ui: <cause>" when the port can't be
// listened on.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cmd/brivanta-server/options.h"
#include "internal/ui/logs.h"
#include "internal/webtls/cert.h"
#include "platform/chan.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta {

// What the serve loop hands to startUI.
struct uiRun {
  const options* o = nullptr;
  std::shared_ptr<ui::Logs> logs;
  std::chrono::system_clock::time_point started;
  // The self-restart hook; the serve loop passes none.
  std::function<platform::Result<void>()> restart;
  // The web certificate, or none: plain HTTP only.
  const webtls::Cert* cert = nullptr;
};

using stopFunc = std::function<void()>;

[[nodiscard]] platform::Result<stopFunc> startUI(const platform::LogFunc& logf,
                                                 platform::Chan<platform::Result<void>>& errs, const uiRun& run);

// The ring of recent log lines the web page shows; the program's logger
// writes every line to it.
[[nodiscard]] std::shared_ptr<ui::Logs> webLogs();

// text as it can be pasted into a shell: unchanged when it is made only of
// ASCII letters, digits and - / _ . : ; else in single quotes, each single
// quote written '\''. A backslash is quoted too: left bare, the shell would
// take it as an escape and drop it.
[[nodiscard]] std::string shellQuote(std::string_view text);
// The page of a built-in accessory without a page of its own, or empty.
[[nodiscard]] std::string settingsPage(std::string_view maker, std::string_view model);

}  // namespace brivanta
