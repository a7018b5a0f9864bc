#pragma once
// The link step of a maker reached on the home network by address: probe the
// address typed, or every address the discovery step finds, and save what
// answered by its identity (merge.h). Probes of found addresses that fail
// are skipped, and of several answers with one identity the first is kept.
//
//   driver::addressLink<acme::Config> l{.Maker = "acme", .Probe = probeAcme, .Find = findAcme,
//                                       .LookFailed = "couldn't look for Acme lights",
//                                       .NoneAnswered = "no Acme lights answered; ..."};
//   auto saved = driver::linkAddress(ctx, bridgeDir, name, ip, l);
//
// Thread-safety: linkAddress keeps no state; the save takes the accounts lock.
// Errors: checkIP's; the probe's of a typed address (through TypedFailed
// when set); "<LookFailed>: <cause>" when discovery fails; NoneAnswered (or
// what Nothing makes of the probes' errors) when no entry is left; the
// save's.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/driver/maker.h"
#include "internal/driver/merge.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/strings.h"
#include "platform/task_group.h"

namespace brivanta::driver {

template <typename Config>
struct addressLink {
  std::string Maker;  // the list in accounts.json
  // The saved entry of the device at an address; its ID is its identity.
  std::function<platform::Result<Config>(const platform::Context&, const std::string& ip)> Probe;
  // The discovery step: the addresses of the devices found.
  std::function<platform::Result<std::vector<std::string>>(const platform::Context&)> Find;
  std::string LookFailed;    // the text before a discovery error
  std::string NoneAnswered;  // the error when discovery leaves no entry
  // Optional: the error of a typed address's failed probe (else as it is),
  // and the error when discovery leaves no entry, from each failed probe's
  // error and the number of addresses found (else NoneAnswered).
  std::function<platform::Error(const platform::Error&)> TypedFailed = nullptr;
  std::function<platform::Error(const std::vector<platform::Error>&, std::size_t)> Nothing = nullptr;
  // Optional: the entry saved in place of a saved one of the same identity,
  // from that saved entry and the one found (named: the add was given a
  // name, which the found entry carries). Without it the found entry
  // replaces the saved one whole. With it the entries given back are those
  // of the saved list, in its order.
  std::function<Config(const Config& saved, const Config& found, bool named)> Merge = nullptr;
  // Whether the addresses found are probed all at once, one task each,
  // rather than one after the other (their results are taken in the order
  // of the addresses either way).
  bool Parallel = false;
};

// Probes ip (trimmed; then named name, trimmed, when not empty) or, when ip
// is empty, every address found (names not used), and saves the entries;
// gives them.
template <typename Config>
[[nodiscard]] platform::Result<std::vector<Config>> linkAddress(const platform::Context& ctx,
                                                                const std::string& bridgeDir, const std::string& name,
                                                                const std::string& ipText,
                                                                const addressLink<Config>& l) {
  const std::string ip = platform::TrimSpace(ipText);
  bool named = false;
  std::vector<Config> found;
  if (!ip.empty()) {
    if (auto checked = checkIP(ip); !checked) return platform::Fail(checked.error());
    auto c = l.Probe(ctx, ip);
    if (!c) return platform::Fail(l.TypedFailed ? l.TypedFailed(c.error()) : c.error());
    if (std::string given = platform::TrimSpace(name); !given.empty()) {
      c->Name = std::move(given);
      named = true;
    }
    found.push_back(std::move(*c));
  } else {
    auto addrs = l.Find(ctx);
    if (!addrs) return platform::Fail(platform::Wrapf(addrs.error(), "{}: {}", l.LookFailed, addrs.error().Text()));
    std::vector<platform::Error> failed;
    std::vector<std::optional<platform::Result<Config>>> probed(addrs->size());
    if (l.Parallel) {
      platform::TaskGroup tasks;
      for (std::size_t i = 0; i < addrs->size(); ++i) {
        // Each task fills only its own slot.
        (void)tasks.Go("probe " + (*addrs)[i], [&, i] { probed[i] = l.Probe(ctx, (*addrs)[i]); });
      }
      tasks.Wait();
    }
    for (std::size_t i = 0; i < addrs->size(); ++i) {
      auto c = probed[i] ? std::move(*probed[i]) : l.Probe(ctx, (*addrs)[i]);
      if (!c) {
        failed.push_back(c.error());
        continue;
      }
      if (std::any_of(found.begin(), found.end(), [&](const Config& f) { return f.ID == c->ID; })) continue;
      found.push_back(std::move(*c));
    }
    if (found.empty()) {
      return platform::Fail(l.Nothing ? l.Nothing(failed, addrs->size()) : platform::Error(l.NoneAnswered));
    }
  }
  if (!l.Merge) {
    if (auto r = saveByID(bridgeDir, l.Maker, found, [](const Config& c) { return c.ID; }); !r) {
      return platform::Fail(r.error());
    }
    return found;
  }
  std::vector<Config> saved;
  auto r = accounts::UpdateDriverList<Config>(
      bridgeDir, l.Maker, [&](std::vector<Config> list) -> platform::Result<std::vector<Config>> {
        for (const Config& f : found) {
          auto it = std::find_if(list.begin(), list.end(), [&](const Config& s) { return s.ID == f.ID; });
          if (it != list.end()) {
            *it = l.Merge(*it, f, named);
          } else {
            list.push_back(f);
          }
        }
        for (const Config& s : list) {
          if (std::any_of(found.begin(), found.end(), [&](const Config& f) { return f.ID == s.ID; })) saved.push_back(s);
        }
        return list;
      });
  if (!r) return platform::Fail(r.error());
  return saved;
}

}  // namespace brivanta::driver
