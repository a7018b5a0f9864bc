#include "cmd/brivanta-server/serve.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "cmd/brivanta-server/bridge_start.h"
#include "cmd/brivanta-server/discover.h"
#include "cmd/brivanta-server/matterbridge.h"
#include "cmd/brivanta-server/serve_node.h"
#include "cmd/brivanta-server/setup.h"
#include "cmd/brivanta-server/state.h"
#include "cmd/brivanta-server/web_providers.h"
#include "cmd/brivanta-server/web_start.h"
#include "cmd/brivanta-server/update.h"
#include "cmd/brivanta-server/version.h"
#include "cmd/brivanta-server/trace.h"
#include "cmd/brivanta-server/where.h"
#include "internal/zigbee/watch.h"
#include "internal/helper/helper.h"
#include "internal/helper/state_json.h"
#include "internal/ui/apps.h"
#include "internal/webtls/cert.h"
#include "platform/chan.h"
#include "platform/file.h"
#include "platform/http/client.h"
#include "platform/http/server.h"
#include "platform/random.h"
#include "platform/strings.h"
#include "platform/task_group.h"
#include "platform/tz.h"
#include "tandrel/mdns/listen.h"
#include "tandrel/mdns/service.h"
#include "tandrel/spake2p/verifier.h"
#include "tandrel/transport/params.h"

namespace brivanta {

using platform::Errorf;
using platform::Fail;
using platform::Result;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMinToken = 16;
constexpr std::size_t kErrorQueue = 8;
constexpr auto kFollowEvery = std::chrono::seconds(30);
constexpr auto kSaveRetry = std::chrono::seconds(30);
constexpr auto kUpdateFirstWait = std::chrono::seconds(60);
constexpr std::uint16_t kMaxRebootCount = 65535;
constexpr auto kWeatherTimeout = std::chrono::seconds(30);
constexpr auto kPairingWindow = std::chrono::minutes(15);

std::string hostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

// The abbreviation of the system's time zone now, such as "CET".
std::string localZoneAbbreviation() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (::localtime_r(&now, &tm) == nullptr || tm.tm_zone == nullptr) return "";
  return tm.tm_zone;
}

}  // namespace

void stopStack::run() {
  while (!ops_.empty()) {
    auto op = std::move(ops_.back());
    ops_.pop_back();
    op();
  }
}

std::string addrList(const std::vector<platform::net::IP>& addrs) {
  return fmt::format("[{}]", fmt::join(addrs, " "));
}

Result<std::string> readAPIToken(const std::string& path) {
  auto text = platform::ReadFile(path);
  if (!text) return Fail(text.error());
  std::string token = platform::TrimSpace(*text);
  if (token.size() < kMinToken) return Fail("the API token must be at least 16 characters");
  return token;
}

void followAddrs(const platform::Context& ctx, const addrReader& read, tandrel::mdns::Responder& r,
                 platform::Clock::Duration period, const platform::LogFunc& logf, platform::Clock& clock) {
  while (clock.Sleep(ctx, period)) {
    auto addrs = read();
    if (!addrs || addrs->empty()) continue;
    auto [changed, err] = r.SetAddrs(*addrs);
    if (!err) {
      logf(fmt::format("mdns: {}", err.error().Text()));
    } else if (changed) {
      logf(fmt::format("addresses now {}", addrList(*addrs)));
    }
  }
}

Result<void> serveUntil(options o, const Interface& ifi, const platform::LogFunc& logf, platform::LogRing* logs,
                        const platform::Context& stop) {
  (void)logs;  // FIXME: handed to the web interface once it is built.
  const fs::path dir(o.dir);

  if (!o.group.empty()) {
    if (auto r = crashLog(o.dir); !r) logf(fmt::format("crash.log: {}", r.error().Text()));
  }
  auto setup = loadSetup((dir / "setup.json").string(), macID(ifi));
  if (!setup) return Fail(setup.error());
  auto ntfy = newNtfy(o);
  if (!ntfy) return Fail(ntfy.error());
  auto push = newPush(o);
  if (!push) return Fail(push.error());
  auto location = platform::LoadLocation(o.tz);
  if (!location) return Fail(platform::Wrap(location.error(), "-tz"));
  if (*push) (*push)->Location = *location;

  std::string apiToken;
  if (!o.apiTokenFile.empty()) {
    auto t = readAPIToken(o.apiTokenFile);
    if (!t) return Fail(t.error());
    apiToken = std::move(*t);
  }

  auto ifc = platform::net::InterfaceByName(ifi.name);
  if (!ifc) return Fail(ifc.error());
  auto addrs = tandrel::mdns::InterfaceAddrs(*ifc);
  if (!addrs) return Fail(addrs.error());

  std::vector<std::uint8_t> salt(32);
  if (auto r = platform::SecureRandom(salt); !r) return Fail(r.error());
  auto verifier = tandrel::spake2p::NewVerifier(setup->Passcode, salt, kPasscodeIterations);
  if (!verifier) return Fail(verifier.error());

  // Nothing saves yet: what a killed save left behind can go.
  removeStaleTemps(o.dir, logf);
  const std::string statePath = (dir / "state.json").string();
  auto state = loadState(statePath);
  if (!state) return Fail(state.error());
  if (o.reset) {
    stateFile kept;
    kept.Helper = std::move(state->Helper);
    kept.RebootCount = state->RebootCount;
    *state = std::move(kept);
  }
  if (state->RebootCount < kMaxRebootCount) state->RebootCount++;
  if (auto r = saveState(statePath, *state); !r) return Fail(r.error());

  auto udp = platform::net::UDPConn::Listen(platform::net::Addr{platform::net::IP::V6Any(),
                                                                static_cast<std::uint16_t>(o.port)},
                                            {.v6_only = false});
  if (!udp) return Fail(udp.error());

  const tandrel::transport::SessionParams params = tandrel::transport::DefaultParams();
  std::array<std::uint8_t, 8> random{};
  if (auto r = platform::SecureRandom(random); !r) return Fail(r.error());
  tandrel::mdns::Node desc;
  desc.Instance = tandrel::mdns::RandomInstance(random);
  desc.Host = macID(ifi);
  if (desc.Host.empty()) desc.Host = tandrel::mdns::HostFromMAC(std::span(random).first(6));
  desc.Port = static_cast<std::uint16_t>(o.port);
  desc.Discriminator = setup->Discriminator;
  desc.CommissioningMode = 1;
  desc.VendorID = 0xFFF1;
  desc.ProductID = 0x8000;
  desc.DeviceType = 0x000E;
  desc.DeviceName = o.name;
  desc.IdleInterval = params.IdleInterval;
  desc.ActiveInterval = params.ActiveInterval;
  desc.ActiveThreshold = params.ActiveThreshold;
  auto responder = tandrel::mdns::NewResponder(*addrs, desc);
  if (!responder) return Fail(responder.error());
  if (o.verbose) (*responder)->Logf = logf;

  o.webServices = webService(o.uiAddr, hostName(), version);
  if (auto r = (*responder)->SetServices(o.webServices); !r) logf(fmt::format("web page: mdns: {}", r.error().Text()));

  stateSaver saver(*state, [statePath](const stateFile& s) { return saveState(statePath, s); }, logf, kSaveRetry);

  // Everything a task uses is declared above the tasks, and the stop
  // operations below them: leaving this function runs the stop operations,
  // then joins the tasks they ended, then frees what the tasks used.
  platform::Chan<Result<void>> errs(kErrorQueue);
  std::unique_ptr<tandrel::node::Node> node;
  std::unique_ptr<helper::Helper> help;
  std::shared_ptr<zigbee::Watch> watch;
  std::unique_ptr<discover::Discoverer> disc;
  std::unique_ptr<platform::http::Server> api;
  std::unique_ptr<bridgeRun> bridged;
  platform::http::ClientOptions weatherOptions;
  weatherOptions.timeout = kWeatherTimeout;
  platform::http::Client weatherClient(weatherOptions);
  platform::TaskGroup tasks;
  stopStack stops;
  auto cancellable = [&stops] {
    auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
    stops.push(cancel);
    return ctx;
  };

  nodeParts parts;
  parts.conn = std::move(*udp);
  parts.verifier = *verifier;
  parts.salt = salt;
  parts.discriminator = setup->Discriminator;
  parts.uniqueID = setup->UniqueID;
  parts.rebootCount = state->RebootCount;
  parts.ifc = *ifc;
  parts.advertiser = [r = responder->get()](const std::optional<tandrel::mdns::Commissioning>& c,
                                            const std::vector<tandrel::mdns::Operational>& ops) {
    return r->Advertise(c, ops);
  };
  if (o.traced) parts.trace = [logf](const tandrel::transport::TraceEvent& ev) { trace(logf, ev); };
  auto made = newNode(o, std::move(parts), saver, logf);
  if (!made) return Fail(made.error());
  node = std::move(*made);
  stops.push([n = node.get()] { n->Close(); });

  std::string pin;
  std::optional<webtls::Cert> webCert;
  if (!o.uiAddr.empty()) {
    auto cert = webtls::Load(o.dir, platform::TrimSpace(hostName()), platform::SystemClock().Wall());
    if (!cert) {
      logf(fmt::format("{}; the web page is plain HTTP only", cert.error().Text()));
    } else {
      pin = cert->Pin;
      webCert = std::move(*cert);
    }
  }

  if (auto w = zigbee::NewWatch((dir / "bridge").string(), nullptr, logf); w) {
    watch = std::move(w);
    tasks.Go("zigbee", [w = watch.get(), ctx = cancellable()] { w->Run(ctx); });
  }

  helper::Config hc;
  static_cast<helper::Counts&>(hc) = o.counts;
  if (state->Helper) {
    auto hs = helper::StateFromJSON(*state->Helper);
    if (!hs) return Fail(platform::Wrap(hs.error(), "state.json"));
    hc.State = std::move(*hs);
  }
  hc.OnSave = [&saver](helper::State s) {
    return saver.save("", [&](stateFile& f) { f.Helper = helper::StateJSON(s); });
  };
  hc.Location = *location;
  hc.UniqueID = setup->UniqueID;
  hc.Groups = [d = &node->Device()](std::function<bool()> identifying) { return d->Groups(std::move(identifying)); };
  if (*ntfy) hc.Notify = [n = **ntfy](const platform::Context& c, const std::string& m) { return n.Notify(c, m); };
  // Copies of the push client share its saved topic and schedules.
  if (*push) hc.Push = [p = **push](const platform::Context& c, const std::string& m, helper::Time fired) mutable {
    return p.notifyAlert(c, m, fired);
  };
  hc.Version = version;
  hc.Where = whereFunc(o.uiAddr, pin);
  if (watch) {
    hc.Zigbee = [w = watch.get()] { return w->Networks(); };
    hc.OnZigbee = [w = watch.get()](const std::string& id, std::int64_t channel) {
      return w->Move(id, static_cast<int>(channel));
    };
  }
  // The companion app's pairing code: a controller writes it over Matter
  // and the app presents it to the web page.
  std::shared_ptr<ui::PairCodes> pairCodes;
  if (!o.uiAddr.empty()) {
    pairCodes = std::make_shared<ui::PairCodes>();
    hc.OnPairCode = [pairCodes](const std::string& code) { pairCodes->Offer(code, std::chrono::system_clock::now()); };
  }
  hc.Logf = logf;
  auto h = helper::Helper::New(std::move(hc));
  if (!h) return Fail(h.error());
  help = std::move(*h);
  if (auto r = help->Add([n = node.get()](const tandrel::dm::Endpoint& ep,
                                          std::vector<std::shared_ptr<tandrel::dm::Cluster>> cs) {
        return n->AddEndpoint(ep, std::move(cs));
      }, std::chrono::system_clock::now());
      !r) {
    return Fail(r.error());
  }
  tasks.Go("tick", [h = help.get(), ctx = cancellable()] {
    while (!ctx.Wait(std::chrono::seconds(1))) h->Tick(std::chrono::system_clock::now());
  });
  tasks.Go("weather", [h = help.get(), c = &weatherClient, ctx = cancellable()] {
    h->RunWeather(ctx, *c);
  });

  if (o.discover || !o.uiAddr.empty()) {
    disc = newDiscoverer(o.dir, *ifc, logf);
    if (o.discover) {
      tasks.Go("discover", [d = disc.get(), ctx = cancellable(), logf] { d->Run(ctx, logf); });
    }
  }

  if (!o.apiAddr.empty()) {
    platform::http::Handler handler = help->Handler(apiToken, [] { return std::chrono::system_clock::now(); });
    if (o.discover) handler = disc->Handler(apiToken, std::move(handler));
    platform::http::ServerOptions so;
    so.read_header_timeout = std::chrono::seconds(10);
    so.idle_timeout = std::chrono::seconds(120);
    so.request_timeout = std::chrono::seconds(30);
    so = helper::Helper::APIOptions(apiToken, std::move(so));
    auto s = platform::http::Server::Listen(o.apiAddr, std::move(handler), so);
    if (!s) return Fail(s.error());
    api = std::move(*s);
    tasks.Go("api", [s = api.get(), &errs] { (void)errs.TrySend(s->Wait()); });
    stops.push([s = api.get()] { s->Close(); });
    logf(fmt::format("settings API on {}", api->Addr()));
  }

  tasks.Go("node", [n = node.get(), &errs] { (void)errs.TrySend(n->Serve()); });

  bool listening = false;
  using ListenFn = Result<tandrel::mdns::Listener> (*)(const platform::net::Interface*);
  for (ListenFn listen : {&tandrel::mdns::Listen4, &tandrel::mdns::Listen6}) {
    auto l = listen(&*ifc);
    if (!l) {
      logf(fmt::format("mdns: {}", l.error().Text()));
      continue;
    }
    listening = true;
    std::shared_ptr<platform::net::PacketConn> conn = std::move(l->conn);
    tasks.Go("mdns", [r = responder->get(), conn, group = l->group, &errs] {
      (void)errs.TrySend(r->Serve(conn, group));
    });
  }
  if (!listening) return Fail("mdns: could not listen on IPv4 or IPv6");
  stops.push([r = responder->get()] { (void)r->Close(); });

  {
    addrReader read = [ifc = *ifc] { return tandrel::mdns::InterfaceAddrs(ifc); };
    tasks.Go("addresses", [ctx = cancellable(), read, r = responder->get(), logf] {
      followAddrs(ctx, read, *r, kFollowEvery, logf);
    });
  }

  if (o.bridge) {
    auto b = startBridge(o, **responder, logf, errs);
    if (!b) {
      logf(fmt::format("bridge: {}; the HomeKit bridge isn't running", b.error().Text()));
    } else {
      bridged = std::move(*b);
      stops.push([b = bridged.get()] { b->stop(); });
      if (auto r = startMatterBridge(dir / "bridge", bridged->sources, bridged->ctx, *node, tasks, logf); !r) {
        logf(fmt::format("matter bridge: {}; the bridged devices aren't in Matter", r.error().Text()));
      }
    }
  }

  if (!o.uiAddr.empty()) {
    std::shared_ptr<updater> up(newUpdater(o, logf));
    if (up) tasks.Go("update", [up, ctx = cancellable()] { up->check->Run(ctx, kUpdateFirstWait); });

    uiRun run;
    run.o = &o;
    run.logs = webLogs();
    run.started = std::chrono::system_clock::now();
    run.status = [&o, &saver, ifName = ifi.name, r = responder->get(), a = api.get(), b = bridged.get()] {
      ui::Status st;
      st.Interface = ifName;
      for (const auto& ip : r->Addrs()) st.Addrs.push_back(fmt::format("{}", ip));
      st.Port = o.port;
      st.TimeZone = o.tz.empty() ? "the system's (" + localZoneAbbreviation() + ")" : o.tz;
      if (auto ds = deviceState(saver.current()); ds && *ds) {
        for (const auto& f : (*ds)->Fabrics) st.Homes.push_back({f.Index, f.VendorID, f.Label});
      }
      if (a != nullptr) st.API = fmt::format("{}", a->Addr());
      st.Bridge = bridgeStatus(b);
      return st;
    };
    run.helper = help.get();
    run.su = *setup;
    run.bridge = bridged.get();
    run.disc = disc.get();
    run.update = up;
    run.cert = webCert ? &*webCert : nullptr;
    run.openPairing = [n = node.get()] { return n->OpenPairingWindow(kPairingWindow); };
    run.pairCodes = pairCodes;
    run.push = *push;
    auto stopUI = startUI(logf, errs, run);
    if (!stopUI) return Fail(stopUI.error());
    stops.push(std::move(*stopUI));
  }

  logf(fmt::format("{} {}: {} timers, {} alerts, {} date ranges", o.name, version, o.counts.Timers, o.counts.Alerts,
                   o.counts.Dates));
  if (node->Device().Commissioned()) {
    logf(fmt::format("paired; serving on {} {}, UDP port {}", ifi.name, addrList(*addrs), o.port));
  } else {
    logf(fmt::format("ready to pair on {} {}, UDP port {}; brivanta-server -pin shows the QR code", ifi.name,
                     addrList(*addrs), o.port));
  }

  auto got = errs.Recv(stop);
  if (!got) return {};  // stopped: a signal
  return *got;
}

Result<void> serve(options o, const Interface& ifi, const platform::LogFunc& logf, platform::LogRing* logs) {
  // Blocked here, before any task starts, so every task inherits the mask
  // and the signals reach only the descriptor below.
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGINT);
  ::sigaddset(&set, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  const int fd = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (fd < 0) return Fail(platform::SysError("signalfd", "", errno));
  auto [stop, signalled] = platform::WithCancel(platform::Context::Background());
  auto [quit, endWatch] = platform::WithCancel(platform::Context::Background());
  platform::TaskGroup signals;
  signals.Go("signals", [fd, quit, signalled] {
    pollfd p[2] = {{fd, POLLIN, 0}, {quit.DoneFd(), POLLIN, 0}};
    while (::poll(p, 2, -1) < 0 && errno == EINTR) {
    }
    if (p[0].revents & POLLIN) signalled();
  });
  auto r = serveUntil(std::move(o), ifi, logf, logs, stop);
  endWatch();
  signals.Wait();
  ::close(fd);
  return r;
}

}  // namespace brivanta
