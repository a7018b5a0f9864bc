#pragma once
// What the glue of a maker whose hub is paired with a token shares (a bridge
// that hands out a token in a window after a button press or a power-up):
// the link step (pair the hub typed, or each hub found, skip a second answer
// of one hub, save what paired by its ID), the add card with its optional
// address and token fields, and the tails of its "<maker> add" and
// "<maker> list", which print what the add saved and what the list holds.
// The subcommand's flags stay the maker's own, since each hub takes other
// ones (a port, the token's own flag).
//
//   auto made = driver::linkHub<Config, std::string>(ctx, bridgeDir, ip, token, acmeLink);
//   ui::Integration in = driver::hubIntegration({.ID = "acme", ..., .Link = linkFromCard});
//   if (args[0] == "add") return driver::printAdded<Config>(out, kAddLimit, link, savedLine);
//   if (args[0] == "list") return driver::printList<Config>(out, bridgeDir, "acme", listed);
//
// Thread-safety: none kept; the card's Submit may run on any task; linkHub's
// save takes the accounts lock.
// Errors: linkHub gives checkIP's, At's, Choose's, the pairing's of a typed
// hub (Withheld's text in place of Withheld), "<LookFailed>: <cause>" when
// discovery fails, Withheld's text or NoneAnswered when no found hub paired,
// and the save's; the list's, and "write: " and the system's reason when the
// output can't be written.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/driver/commands.h"
#include "internal/driver/listing.h"
#include "internal/driver/maker.h"
#include "internal/driver/merge.h"
#include "internal/setupcode/show.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/strings.h"

namespace brivanta::driver {

// How a maker's hubs are paired: Place is where one is reached (an address,
// or an address and a port).
template <typename Config, typename Place>
struct hubLink {
  std::string Maker;                               // the list in accounts.json
  std::function<std::string(const Config&)> ID;    // an entry's identity
  // The saved entry of the hub at place, paired with token or, when token is
  // empty, with the one the hub gives out.
  std::function<platform::Result<Config>(const platform::Context&, const Place&, const std::string& token)> Pair;
  // The discovery step: the places of the hubs found.
  std::function<platform::Result<std::vector<Place>>(const platform::Context&)> Find;
  std::string LookFailed;    // the text before a discovery error
  std::string NoneAnswered;  // the error when no found hub paired
  // The pairing's error of a hub that keeps its token to itself, and what
  // the add says then instead.
  const platform::Error* Withheld = nullptr;
  std::string WithheldText;
  // The place of a typed address (checked); optional where a place is its
  // address.
  std::function<platform::Result<Place>(const std::string& ip)> At = nullptr;
  // Optional: of the places found, those to pair with token (else all).
  std::function<platform::Result<std::vector<Place>>(const platform::Context&, std::vector<Place> found,
                                                     const std::string& token)>
      Choose = nullptr;
};

// Pairs the hub at ip (trimmed) or, when ip is empty, each hub found, with
// token (trimmed; empty: given out by the hub), saves the entries by their
// ID and gives them. A found hub that fails to pair is skipped, and of
// several answers with one ID the first is kept; when none paired, the add
// says WithheldText if a hub kept its token, else NoneAnswered.
template <typename Config, typename Place>
[[nodiscard]] platform::Result<std::vector<Config>> linkHub(const platform::Context& ctx, const std::string& bridgeDir,
                                                            const std::string& ipText, const std::string& tokenText,
                                                            const hubLink<Config, Place>& l) {
  const std::string token = platform::TrimSpace(tokenText);
  const std::string ip = platform::TrimSpace(ipText);
  const auto withheld = [&](const platform::Error& e) { return l.Withheld != nullptr && platform::Is(e, *l.Withheld); };
  std::vector<Config> kept;
  if (!ip.empty()) {
    auto checked = checkIP(ip);
    if (!checked) return platform::Fail(checked.error());
    platform::Result<Place> place = [&]() -> platform::Result<Place> {
      if constexpr (std::is_constructible_v<Place, std::string>) {
        if (!l.At) return Place(*checked);
      }
      return l.At(*checked);
    }();
    if (!place) return platform::Fail(place.error());
    auto cfg = l.Pair(ctx, *place, token);
    if (!cfg) {
      if (withheld(cfg.error())) return platform::Fail(l.WithheldText);
      return platform::Fail(cfg.error());
    }
    kept.push_back(std::move(*cfg));
  } else {
    auto found = l.Find(ctx);
    if (!found) return platform::Fail(platform::Wrapf(found.error(), "{}: {}", l.LookFailed, found.error().Text()));
    std::vector<Place> places = std::move(*found);
    if (l.Choose) {
      auto chosen = l.Choose(ctx, std::move(places), token);
      if (!chosen) return platform::Fail(chosen.error());
      places = std::move(*chosen);
    }
    bool anyWithheld = false;
    for (const Place& p : places) {
      auto cfg = l.Pair(ctx, p, token);
      if (!cfg) {
        if (withheld(cfg.error())) anyWithheld = true;
        continue;
      }
      if (std::any_of(kept.begin(), kept.end(), [&](const Config& k) { return l.ID(k) == l.ID(*cfg); })) continue;
      kept.push_back(std::move(*cfg));
    }
    if (kept.empty()) return platform::Fail(anyWithheld ? l.WithheldText : l.NoneAnswered);
  }
  if (auto r = saveByID(bridgeDir, l.Maker, kept, l.ID); !r) return platform::Fail(r.error());
  return kept;
}

// The add card of a hub: "ip" (optional: empty looks on the network) and,
// where TokenField is set, an optional password field of that name.
struct hubCard {
  std::string ID, Name, About;
  std::vector<std::string> Steps;
  std::string IPLabel, IPHelp;
  // The token's field (never "token": the add page's own flow posts a field
  // of that name) and its help; none when TokenField is empty.
  std::string TokenField{}, TokenHelp{};
  // Links what the form's ip and token say: one line per device found.
  std::function<platform::Result<std::vector<std::string>>(const platform::Context& ctx, const std::string& ip,
                                                           const std::string& token)>
      Link;
};
// The card, local to the home network; its Status is the caller's.
[[nodiscard]] ui::Integration hubIntegration(const hubCard& c);

// "<maker> add" after its flags: link(ctx) within limit, then line(entry)
// for each entry saved into bridgeDir (each ends its own line) and
// restartHint(bridgeDir, "show them in Home").
template <typename Config, typename Link, typename Line>
[[nodiscard]] platform::Result<void> printAdded(std::FILE* out, const std::string& bridgeDir, std::chrono::seconds limit,
                                                Link&& link, Line&& line) {
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), limit);
  platform::Result<std::vector<Config>> made = link(ctx);
  cancel();
  if (!made) return platform::Fail(made.error());
  std::string text;
  for (const Config& c : *made) text += line(c);
  text += restartHint(bridgeDir, "show them in Home") + "\n";
  return setupcode::writeAll(out, text);
}

// "<maker> list" after its flags: listText over the accounts in bridgeDir.
template <typename Config, typename Text>
[[nodiscard]] platform::Result<void> printList(std::FILE* out, const std::string& bridgeDir, const std::string& maker,
                                               Text&& text) {
  auto listed = listText<Config>(bridgeDir, maker, std::forward<Text>(text));
  if (!listed) return platform::Fail(listed.error());
  return setupcode::writeAll(out, *listed);
}

}  // namespace brivanta::driver
