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
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "cmd/brivanta-server/bridge_start.h"
#include "cmd/brivanta-server/catalogue.h"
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
#include "internal/driver/driver.h"
#include "internal/helper/web_where.h"
#include "internal/helper/zigbee.h"
#include "internal/helper/helper.h"
#include "internal/helper/state_json.h"
#include "internal/ui/apps.h"
#include "internal/webtls/cert.h"
#include "platform/chan.h"
#include "platform/code_pages.h"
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
constexpr auto kSettleAfter = std::chrono::seconds(90);
constexpr std::uint16_t kMaxRebootCount = 65535;
constexpr auto kWeatherTimeout = std::chrono::seconds(30);
constexpr auto kPairingWindow = std::chrono::minutes(15);

// What a start step answers when the task of a part the program can't run
// without could not be started: the run stops there, as for any other part
// that could not be made.
Result<void> needTask(bool started, std::string_view what) {
  if (started) return {};
  return Fail(Errorf("{}: no task could be started for it", what));
}

std::string hostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

// The abbreviation of the system's time zone at now, such as "CET".
// Kept per task for the second it was asked for, which decides it: the
// dashboard asks on every draw, and localtime_r takes the C library's time
// zone lock that every page task contends for.
std::string localZoneAbbreviation(std::chrono::system_clock::time_point at) {
  const std::time_t now = std::chrono::system_clock::to_time_t(at);
  thread_local std::optional<std::time_t> keptAt;
  thread_local std::string kept;
  if (keptAt == now) return kept;
  std::tm tm{};
  if (::localtime_r(&now, &tm) == nullptr || tm.tm_zone == nullptr) kept.clear();
  else kept = tm.tm_zone;
  keptAt = now;
  return kept;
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

namespace {

// The Matter fabrics of state.json as the dashboard lists them, made again
// only once the state has been saved since: the dashboard asks on every draw,
// and a copy of the whole state each time cost more than the rest of its
// status.
// Thread-safety: get may be called from any task.
// Lifetime: the saver must outlive it.
class savedHomes {
 public:
  explicit savedHomes(const state::stateSaver& saver) : saver_(saver) {}

  [[nodiscard]] std::vector<ui::Home> get() {
    // Read before the state, so a save in between is seen at the next call.
    const std::uint64_t changes = saver_.changes();
    {
      std::lock_guard lock(mu_);
      if (seen_ == changes) return homes_;
    }
    std::vector<ui::Home> homes;
    if (auto ds = deviceState(saver_.current()); ds && *ds) {
      for (const auto& f : (*ds)->Fabrics) homes.push_back({f.Index, f.VendorID, f.Label});
    }
    std::lock_guard lock(mu_);
    seen_ = changes;
    homes_ = homes;
    return homes;
  }

 private:
  const state::stateSaver& saver_;
  std::mutex mu_;
  // Guarded by mu_.
  std::optional<std::uint64_t> seen_;
  std::vector<ui::Home> homes_;
};

// The published addresses as the dashboard writes them, written again only
// when they change.
// Thread-safety: of may be called from any task.
class addrTexts {
 public:
  [[nodiscard]] std::vector<std::string> of(const std::vector<platform::net::IP>& ips) {
    std::lock_guard lock(mu_);
    if (ips != ips_ || texts_.size() != ips.size()) {
      texts_.clear();
      for (const auto& ip : ips) texts_.push_back(fmt::format("{}", ip));
      ips_ = ips;
    }
    return texts_;
  }

 private:
  std::mutex mu_;
  // Guarded by mu_.
  std::vector<platform::net::IP> ips_;
  std::vector<std::string> texts_;
};

// One run of the server. Start-up is a list of steps, each making one part
// and keeping it here; stopping is start-up unwound. Everything a task uses
// is declared above the tasks, and the stop operations below them: the
// destructor runs the stop operations, then joins the tasks they ended, then
// frees what the tasks used.
//
// Thread-safety: the serving task calls the steps and wait; what the steps
// keep is written before any task that reads it starts.
// Lifetime: ifi and logf are borrowed and must outlive the run.
class serveRun {
 public:
  serveRun(options o, const Interface& ifi, const platform::LogFunc& logf)
      : o_(std::move(o)), ifi_(ifi), logf_(logf), dir_(o_.dir) {}
  serveRun(const serveRun&) = delete;
  serveRun& operator=(const serveRun&) = delete;

  // Runs the start-up steps in order, up to the first that fails. Each step
  // runs code that the running server seldom or never runs again (parsers of
  // files read once, set-up of the node, the web page and the bridges), and
  // the kernel maps each page of it in with its neighbours; so the code pages
  // touched so far are let go before each step (platform/code_pages.h), and
  // the program's peak is that of its largest step rather than the sum of
  // them all. What is still in use comes back at its next touch, from the
  // page cache.
  [[nodiscard]] Result<void> start() {
    using Step = Result<void> (serveRun::*)();
    for (const Step step : {
             &serveRun::readSettings, &serveRun::findInterface,  &serveRun::makeVerifier, &serveRun::loadStateFile,
             &serveRun::openNodePort, &serveRun::startResponder, &serveRun::startSaver,   &serveRun::startNode,
             &serveRun::loadWebCert,  &serveRun::startZigbee,    &serveRun::startHelper,  &serveRun::startDiscovery,
             &serveRun::startAPI,     &serveRun::serveNode,      &serveRun::startMDNS,    &serveRun::startBridges,
             &serveRun::startWeb,     &serveRun::announce,       &serveRun::settle,
         }) {
      (void)platform::ReleaseCodePages();
      if (auto r = (this->*step)(); !r) return r;
    }
    return {};
  }

  // Waits for the first error a server task reports, or for the end of stop.
  [[nodiscard]] Result<void> wait(const platform::Context& stop) {
    auto got = errs_.Recv(stop);
    if (!got) return {};  // stopped: a signal
    return *got;
  }

 private:
  // The crash log, setup.json, the notice services, the time zone and the
  // API token.
  Result<void> readSettings() {
    if (!o_.group.empty()) {
      if (auto r = crashLog(o_.dir); !r) logf_(fmt::format("crash.log: {}", r.error().Text()));
    }
    auto setup = loadSetup((dir_ / "setup.json").string(), macID(ifi_));
    if (!setup) return Fail(setup.error());
    setup_ = std::move(*setup);
    auto ntfy = newNtfy(o_);
    if (!ntfy) return Fail(ntfy.error());
    ntfy_ = std::move(*ntfy);
    auto push = newPush(o_);
    if (!push) return Fail(push.error());
    push_ = std::move(*push);
    auto location = platform::LoadLocation(o_.tz);
    if (!location) return Fail(platform::Wrap(location.error(), "-tz"));
    location_ = std::move(*location);
    if (push_) push_->Location = location_;

    if (!o_.apiTokenFile.empty()) {
      auto t = readAPIToken(o_.apiTokenFile);
      if (!t) return Fail(t.error());
      apiToken_ = std::move(*t);
    }
    return {};
  }

  Result<void> findInterface() {
    auto ifc = platform::net::InterfaceByName(ifi_.name);
    if (!ifc) return Fail(ifc.error());
    ifc_ = std::move(*ifc);
    auto addrs = tandrel::mdns::InterfaceAddrs(*ifc_);
    if (!addrs) return Fail(addrs.error());
    addrs_ = std::move(*addrs);
    return {};
  }

  // The pairing passcode's verifier, over a fresh salt.
  Result<void> makeVerifier() {
    salt_.resize(32);
    if (auto r = platform::SecureRandom(salt_); !r) return Fail(r.error());
    auto verifier = tandrel::spake2p::NewVerifier(setup_->Passcode, salt_, kPasscodeIterations);
    if (!verifier) return Fail(verifier.error());
    verifier_ = *verifier;
    return {};
  }

  // state.json, with one more reboot counted (and kept only in part with
  // -reset).
  Result<void> loadStateFile() {
    // Nothing saves yet: what a killed save left behind can go.
    removeStaleTemps(o_.dir, logf_);
    statePath_ = (dir_ / "state.json").string();
    auto state = loadState(statePath_);
    if (!state) return Fail(state.error());
    state_ = std::move(*state);
    if (o_.reset) {
      stateFile kept;
      kept.Helper = std::move(state_.Helper);
      kept.RebootCount = state_.RebootCount;
      state_ = std::move(kept);
    }
    if (state_.RebootCount < kMaxRebootCount) state_.RebootCount++;
    if (auto r = saveState(statePath_, state_); !r) return Fail(r.error());
    return {};
  }

  // The Matter UDP port, on both address families.
  Result<void> openNodePort() {
    auto udp = platform::net::UDPConn::Listen(platform::net::Addr{platform::net::IP::V6Any(),
                                                                  static_cast<std::uint16_t>(o_.port)},
                                              {.v6_only = false});
    if (!udp) return Fail(udp.error());
    udp_ = std::move(*udp);
    return {};
  }

  // The DNS-SD responder: the node's commissioning record and the web page.
  Result<void> startResponder() {
    const tandrel::transport::SessionParams params = tandrel::transport::DefaultParams();
    std::array<std::uint8_t, 8> random{};
    if (auto r = platform::SecureRandom(random); !r) return Fail(r.error());
    tandrel::mdns::Node desc;
    desc.Instance = tandrel::mdns::RandomInstance(random);
    desc.Host = macID(ifi_);
    if (desc.Host.empty()) desc.Host = tandrel::mdns::HostFromMAC(std::span(random).first(6));
    desc.Port = static_cast<std::uint16_t>(o_.port);
    desc.Discriminator = setup_->Discriminator;
    desc.CommissioningMode = 1;
    desc.VendorID = 0xFFF1;
    desc.ProductID = 0x8000;
    desc.DeviceType = 0x000E;
    desc.DeviceName = o_.name;
    desc.IdleInterval = params.IdleInterval;
    desc.ActiveInterval = params.ActiveInterval;
    desc.ActiveThreshold = params.ActiveThreshold;
    auto responder = tandrel::mdns::NewResponder(addrs_, desc);
    if (!responder) return Fail(responder.error());
    responder_ = std::move(*responder);
    if (o_.verbose) responder_->Logf = logf_;

    o_.webServices = helper::webService(o_.uiAddr, hostName(), version);
    if (auto r = responder_->SetServices(o_.webServices); !r) {
      logf_(fmt::format("web page: mdns: {}", r.error().Text()));
    }
    return {};
  }

  Result<void> startSaver() {
    saver_.emplace(state_, [statePath = statePath_](const stateFile& s) { return saveState(statePath, s); }, logf_,
                   kSaveRetry);
    return {};
  }

  // The Matter node.
  Result<void> startNode() {
    nodeParts parts;
    parts.conn = std::move(udp_);
    parts.verifier = verifier_;
    parts.salt = salt_;
    parts.discriminator = setup_->Discriminator;
    parts.uniqueID = setup_->UniqueID;
    parts.rebootCount = state_.RebootCount;
    parts.ifc = *ifc_;
    parts.advertiser = [r = responder_.get()](const std::optional<tandrel::mdns::Commissioning>& c,
                                              const std::vector<tandrel::mdns::Operational>& ops) {
      return r->Advertise(c, ops);
    };
    if (o_.traced) parts.trace = [logf = logf_](const tandrel::transport::TraceEvent& ev) { trace(logf, ev); };
    auto made = newNode(o_, std::move(parts), *saver_, logf_);
    if (!made) return Fail(made.error());
    node_ = std::move(*made);
    stops_.push([n = node_.get()] { n->Close(); });
    return {};
  }

  // The web page's certificate and its pin; without one the page is plain
  // HTTP.
  Result<void> loadWebCert() {
    if (o_.uiAddr.empty()) return {};
    auto cert = webtls::Load(o_.dir, platform::TrimSpace(hostName()), clock_.Wall());
    if (!cert) {
      logf_(fmt::format("{}; the web page is plain HTTP only", cert.error().Text()));
    } else {
      pin_ = cert->Pin;
      webCert_ = std::move(*cert);
    }
    return {};
  }

  // The first maker with a Zigbee hub set up; the app moves one network.
  Result<void> startZigbee() {
    std::vector<const driver::driver*> rows;
    for (const auto& m : programBuiltins()) rows.push_back(&m.Row);
    for (const auto& row : driver::driverTable()) rows.push_back(&row);
    for (const driver::driver* row : rows) {
      if (!row->Zigbee) continue;
      if (auto w = row->Zigbee((dir_ / "bridge").string(), logf_); w) {
        if (!tasks_.Go("zigbee", [watch = w.get(), ctx = cancellable()] { watch->Run(ctx); })) {
          // The app is offered no network rather than one that never moves.
          logf_("zigbee: no task could be started to watch the hub; the app gets no Zigbee networks");
          break;
        }
        watch_ = std::move(w);
        break;
      }
    }
    return {};
  }

  // The rule helper, its clock tick and its weather.
  Result<void> startHelper() {
    helper::Config hc;
    static_cast<helper::Counts&>(hc) = o_.counts;
    if (state_.Helper) {
      auto hs = helper::StateFromJSON(*state_.Helper);
      if (!hs) return Fail(platform::Wrap(hs.error(), "state.json"));
      hc.State = std::move(*hs);
    }
    hc.OnSave = [saver = &*saver_](helper::State s) {
      return saver->save("", [&](stateFile& f) { f.Helper = helper::StateJSON(s); });
    };
    hc.Location = location_;
    hc.UniqueID = setup_->UniqueID;
    hc.Groups = [d = &node_->Device()](std::function<bool()> identifying) {
      return d->Groups(std::move(identifying));
    };
    if (ntfy_) hc.Notify = [n = *ntfy_](const platform::Context& c, const std::string& m) { return n.Notify(c, m); };
    // Copies of the push client share its saved topic and schedules.
    if (push_) hc.Push = [p = *push_](const platform::Context& c, const std::string& m, helper::Time fired) mutable {
      return p.notifyAlert(c, m, fired);
    };
    hc.Version = version;
    hc.Where = helper::whereFunc(o_.uiAddr, pin_);
    if (watch_) {
      hc.Zigbee = [w = watch_.get()] { return w->Networks(); };
      hc.OnZigbee = [w = watch_.get()](const std::string& id, std::int64_t channel) {
        return w->Move(id, static_cast<int>(channel));
      };
    }
    // The companion app's pairing code: a controller writes it over Matter
    // and the app presents it to the web page.
    if (!o_.uiAddr.empty()) {
      pairCodes_ = std::make_shared<ui::PairCodes>();
      hc.OnPairCode = [pairCodes = pairCodes_, clock = &clock_](const std::string& code) {
        pairCodes->Offer(code, clock->Wall());
      };
    }
    hc.Logf = logf_;
    auto h = helper::Helper::New(std::move(hc));
    if (!h) return Fail(h.error());
    help_ = std::move(*h);
    if (auto r = help_->Add([n = node_.get()](const tandrel::dm::Endpoint& ep,
                                              std::vector<std::shared_ptr<tandrel::dm::Cluster>> cs) {
          return n->AddEndpoint(ep, std::move(cs));
        }, clock_.Wall());
        !r) {
      return Fail(r.error());
    }
    const bool ticking = tasks_.Go("tick", [h = help_.get(), clock = &clock_, ctx = cancellable()] {
      while (clock->Sleep(ctx, std::chrono::seconds(1))) h->Tick(clock->Wall());
    });
    if (auto r = needTask(ticking, "the helper's clock"); !r) return r;
    return needTask(
        tasks_.Go("weather", [h = help_.get(), c = &weatherClient_, ctx = cancellable()] { h->RunWeather(ctx, *c); }),
        "the helper's weather");
  }

  Result<void> startDiscovery() {
    if (o_.discover || !o_.uiAddr.empty()) {
      disc_ = newDiscoverer(o_.dir, *ifc_, logf_);
      if (o_.discover &&
          !tasks_.Go("discover", [d = disc_.get(), ctx = cancellable(), logf = logf_] { d->Run(ctx, logf); })) {
        logf_("discover: no task could be started to look for devices; the list stays empty");
      }
    }
    return {};
  }

  // The settings API (-api).
  Result<void> startAPI() {
    if (o_.apiAddr.empty()) return {};
    platform::http::Handler handler = help_->Handler(apiToken_, [clock = &clock_] { return clock->Wall(); });
    if (o_.discover) handler = disc_->Handler(apiToken_, std::move(handler));
    platform::http::ServerOptions so;
    so.read_header_timeout = std::chrono::seconds(10);
    so.idle_timeout = std::chrono::seconds(120);
    so.request_timeout = std::chrono::seconds(30);
    so = helper::Helper::APIOptions(apiToken_, std::move(so));
    auto s = platform::http::Server::Listen(o_.apiAddr, std::move(handler), so);
    if (!s) return Fail(s.error());
    api_ = std::move(*s);
    stops_.push([s = api_.get()] { s->Close(); });
    // Without its task the API's end would go unseen.
    if (auto r = needTask(tasks_.Go("api", [s = api_.get(), errs = &errs_] { (void)errs->TrySend(s->Wait()); }),
                          "settings API");
        !r) {
      return r;
    }
    logf_(fmt::format("settings API on {}", api_->Addr()));
    return {};
  }

  Result<void> serveNode() {
    return needTask(tasks_.Go("node", [n = node_.get(), errs = &errs_] { (void)errs->TrySend(n->Serve()); }),
                    "the Matter node");
  }

  // The responder's sockets on both families, and the task that follows the
  // interface's addresses.
  Result<void> startMDNS() {
    bool listening = false;
    bool answering = false;
    using ListenFn = Result<tandrel::mdns::Listener> (*)(const platform::net::Interface*);
    const std::pair<ListenFn, std::string_view> families[] = {{&tandrel::mdns::Listen4, "IPv4"},
                                                              {&tandrel::mdns::Listen6, "IPv6"}};
    for (const auto& [listen, family] : families) {
      auto l = listen(&*ifc_);
      if (!l) {
        logf_(fmt::format("mdns: {}", l.error().Text()));
        continue;
      }
      listening = true;
      std::shared_ptr<platform::net::PacketConn> conn = std::move(l->conn);
      // A family nobody answers on is as good as one that could not listen.
      if (!tasks_.Go("mdns", [r = responder_.get(), conn, group = l->group, errs = &errs_] {
            (void)errs->TrySend(r->Serve(conn, group));
          })) {
        logf_(fmt::format("mdns: no task could be started to answer on {}", family));
        continue;
      }
      answering = true;
    }
    if (!listening) return Fail("mdns: could not listen on IPv4 or IPv6");
    if (!answering) return Fail("mdns: no task could be started to answer on IPv4 or IPv6");
    stops_.push([r = responder_.get()] { (void)r->Close(); });

    addrReader read = [ifc = *ifc_] { return tandrel::mdns::InterfaceAddrs(ifc); };
    if (!tasks_.Go("addresses", [ctx = cancellable(), read, r = responder_.get(), logf = logf_] {
          followAddrs(ctx, read, *r, kFollowEvery, logf);
        })) {
      logf_(fmt::format("mdns: no task could be started to follow the addresses of {}; {} stays published",
                        ifi_.name, addrList(addrs_)));
    }
    return {};
  }

  // The HomeKit bridge (-bridge) and its devices in Matter.
  Result<void> startBridges() {
    if (!o_.bridge) return {};
    auto b = startBridge(o_, *responder_, logf_, errs_);
    if (!b) {
      logf_(fmt::format("bridge: {}; the HomeKit bridge isn't running", b.error().Text()));
      return {};
    }
    bridged_ = std::move(*b);
    stops_.push([b = bridged_.get()] { b->stop(); });
    if (auto r = startMatterBridge(dir_ / "bridge", bridged_->sources, bridged_->ctx, *node_, tasks_, logf_); !r) {
      logf_(fmt::format("matter bridge: {}; the bridged devices aren't in Matter", r.error().Text()));
    }
    return {};
  }

  // The web page (-ui) and its update check.
  Result<void> startWeb() {
    if (o_.uiAddr.empty()) return {};
    std::shared_ptr<update::Updater> up(newUpdater(o_, logf_));
    if (up && !tasks_.Go("update", [up, ctx = cancellable()] { up->check->Run(ctx, kUpdateFirstWait); })) {
      logf_("update: no task could be started for the checks; no newer version is looked for");
    }

    uiRun run;
    run.o = &o_;
    run.logs = webLogs();
    run.started = clock_.Wall();
    // The settings API listens where it started for as long as it runs.
    std::string apiAddr = api_ ? fmt::format("{}", api_->Addr()) : std::string();
    auto status = [&o = o_, homes = std::make_shared<savedHomes>(*saver_), addrs = std::make_shared<addrTexts>(),
                   ifName = ifi_.name, r = responder_.get(), apiAddr = std::move(apiAddr), b = bridged_.get(),
                   clock = &clock_](deviceDetail detail) {
      ui::Status st;
      st.Interface = ifName;
      st.Addrs = addrs->of(r->Addrs());
      st.Port = o.port;
      st.TimeZone = o.tz.empty() ? "the system's (" + localZoneAbbreviation(clock->Wall()) + ")" : o.tz;
      st.Homes = homes->get();
      st.API = apiAddr;
      st.Bridge = bridgeStatus(b, detail);
      return st;
    };
    run.status = [status] { return status(deviceDetail::kFull); };
    run.summary = [status] { return status(deviceDetail::kNames); };
    run.helper = help_.get();
    run.su = *setup_;
    run.bridge = bridged_.get();
    run.disc = disc_.get();
    run.update = up;
    run.cert = webCert_ ? &*webCert_ : nullptr;
    run.openPairing = [n = node_.get()] { return n->OpenPairingWindow(kPairingWindow); };
    run.pairCodes = pairCodes_;
    run.push = push_;
    auto stopUI = startUI(logf_, errs_, run);
    if (!stopUI) return Fail(stopUI.error());
    stops_.push(std::move(*stopUI));
    return {};
  }

  // The ready lines.
  Result<void> announce() {
    logf_(fmt::format("{} {}: {} timers, {} alerts, {} date ranges", o_.name, version, o_.counts.Timers,
                      o_.counts.Alerts, o_.counts.Dates));
    if (node_->Device().Commissioned()) {
      logf_(fmt::format("paired; serving on {} {}, UDP port {}", ifi_.name, addrList(addrs_), o_.port));
    } else {
      logf_(fmt::format("ready to pair on {} {}, UDP port {}; {} shows the QR code", ifi_.name, addrList(addrs_),
                        o_.port, commandLine(o_, "-pin")));
    }
    return {};
  }

  // The first update check, at 60 s, runs code of its own too: once it is
  // over, the pages are let go again (platform/code_pages.h).
  Result<void> settle() {
    // Only memory given back: without its task the program runs as before.
    (void)tasks_.Go("settle", [clock = &clock_, ctx = cancellable()] {
      if (clock->Sleep(ctx, kSettleAfter)) (void)platform::ReleaseCodePages();
    });
    return {};
  }

  // A context for one task, ended by a stop operation of its own, so the
  // task ends in its turn as start-up unwinds.
  platform::Context cancellable() {
    auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
    stops_.push(cancel);
    return ctx;
  }

  static platform::http::ClientOptions weatherOptions() {
    platform::http::ClientOptions w;
    w.timeout = kWeatherTimeout;
    return w;
  }

  // Written by the start-up steps before any task that reads them starts.
  options o_;
  const Interface& ifi_;
  const platform::LogFunc& logf_;
  const fs::path dir_;
  platform::Clock& clock_ = platform::SystemClock();
  std::optional<setupcode::Setup> setup_;
  std::optional<helper::Ntfy> ntfy_;
  std::optional<helper::Push> push_;
  platform::Location location_;
  std::string apiToken_;
  std::optional<platform::net::Interface> ifc_;
  std::vector<platform::net::IP> addrs_;
  std::vector<std::uint8_t> salt_;
  tandrel::spake2p::Verifier verifier_;
  std::string statePath_;
  stateFile state_;
  std::unique_ptr<platform::net::UDPConn> udp_;  // until the node takes it
  std::unique_ptr<tandrel::mdns::Responder> responder_;
  std::optional<stateSaver> saver_;

  // What the tasks use.
  platform::Chan<Result<void>> errs_{kErrorQueue};
  std::unique_ptr<tandrel::node::Node> node_;
  std::unique_ptr<helper::Helper> help_;
  std::shared_ptr<helper::ZigbeeWatch> watch_;
  std::unique_ptr<discover::Discoverer> disc_;
  std::unique_ptr<platform::http::Server> api_;
  std::unique_ptr<bridgeRun> bridged_;
  platform::http::Client weatherClient_{weatherOptions()};
  platform::TaskGroup tasks_;
  stopStack stops_;

  // Handed over once at start-up, gone before the stop operations run.
  std::string pin_;
  std::optional<webtls::Cert> webCert_;
  std::shared_ptr<ui::PairCodes> pairCodes_;
};

}  // namespace

Result<void> serveUntil(options o, const Interface& ifi, const platform::LogFunc& logf,
                        const platform::Context& stop) {
  serveRun run(std::move(o), ifi, logf);
  if (auto r = run.start(); !r) return r;
  return run.wait(stop);
}

Result<void> serve(options o, const Interface& ifi, const platform::LogFunc& logf) {
  // Blocked here, before any task starts, so every task inherits the mask
  // and the signals reach only the descriptor below.
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGINT);
  ::sigaddset(&set, SIGTERM);
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &set, &before);
  const int fd = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (fd < 0) return Fail(platform::SysError("signalfd", "", errno));
  auto [stop, signalled] = platform::WithCancel(platform::Context::Background());
  auto [quit, endWatch] = platform::WithCancel(platform::Context::Background());
  platform::TaskGroup signals;
  const bool watching = signals.Go("signals", [fd, quit, signalled] {
    pollfd p[2] = {{fd, POLLIN, 0}, {quit.DoneFd(), POLLIN, 0}};
    while (::poll(p, 2, -1) < 0 && errno == EINTR) {
    }
    if (p[0].revents & POLLIN) signalled();
  });
  if (!watching) {
    // Blocked and never read, the signals could not stop the program.
    ::close(fd);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return Fail("signals: no task could be started to watch for SIGINT and SIGTERM");
  }
  auto r = serveUntil(std::move(o), ifi, logf, stop);
  endWatch();
  signals.Wait();
  ::close(fd);
  return r;
}

}  // namespace brivanta
