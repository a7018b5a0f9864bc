#include "cmd/brivanta-server/bridge_serve.h"

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "internal/health/registry.h"
#include "pellow/hap/server.h"
#include "platform/net/capped.h"
#include "platform/net/first_byte.h"
#include "platform/net/tcp.h"
#include "platform/plural.h"
#include "platform/strings.h"
#include "platform/task_group.h"

namespace brivanta {

using platform::Fail;
using platform::Result;

namespace {

// Keeps the DNS-SD records of every served HomeKit server and of the web
// page current: each pass rebuilds the whole list from the servers' present
// state, so a change of one server refreshes all of them.
class advertiser {
 public:
  advertiser(std::function<Result<void>(const std::vector<tandrel::mdns::Service>&)> set,
             std::vector<tandrel::mdns::Service> web, platform::LogFunc logf)
      : set_(std::move(set)), web_(std::move(web)), logf_(std::move(logf)) {}

  // Fixed once the hooks are installed.
  served main;
  std::vector<served> children, cams;

  void pass() {
    std::lock_guard lock(mu_);
    std::vector<tandrel::mdns::Service> list;
    list.push_back(main.b->Service(main.port));
    list.insert(list.end(), web_.begin(), web_.end());
    for (const served& s : children) list.push_back(s.b->Service(s.port));
    for (const served& s : cams) list.push_back(s.b->Service(s.port));
    if (!set_) return;
    if (auto r = set_(list); !r && logf_) logf_(fmt::format("bridge: mdns: {}", r.error().Text()));
  }

 private:
  const std::function<Result<void>(const std::vector<tandrel::mdns::Service>&)> set_;
  const std::vector<tandrel::mdns::Service> web_;
  const platform::LogFunc logf_;
  // Held for one pass, so passes from several servers' hooks stay apart.
  std::mutex mu_;
};

// A HomeKit server's port, capped as the server asks (pellow::hap::
// ListenerCaps) within the pool of every listener. A controller speaks as
// soon as it connects: a connection costs its two tasks only once its first
// byte is in, so a flood that says nothing costs a socket each.
constexpr auto kHAPFirstByteWait = std::chrono::seconds(10);

Result<std::unique_ptr<platform::net::Listener>> listenAll(std::uint16_t port) {
  auto l = platform::net::ListenTCP(platform::net::Addr{platform::net::IP::V6Any(), port});
  if (!l) return l;
  auto waiting = platform::net::AwaitFirstByte(
      platform::net::CapConnections(std::move(*l), pellow::hap::ListenerCaps(platform::net::ListenersPool())),
      kHAPFirstByteWait);
  if (!waiting) return platform::Fail(waiting.error());
  return std::unique_ptr<platform::net::Listener>(std::move(*waiting));
}

std::string pairedText(bridge::Bridge& b, std::string_view otherwise) {
  return b.Paired() ? std::string("paired") : std::string(otherwise);
}

}  // namespace

// The serving tasks and what they use. Members go in reverse: the tasks are
// joined before the listeners they accept on are freed.
struct bridgeServing {
  std::vector<std::unique_ptr<platform::net::Listener>> listeners;
  std::shared_ptr<advertiser> adv;
  platform::CancelFunc cancel;
  std::once_flag stopped;
  platform::TaskGroup tasks;
};

Result<void> serveBridge(bridgeRun& run, collected c, const bridgeDeps& deps, const options& o,
                         const platform::LogFunc& logf, errQueue& errs) {
  auto fail = [&](const platform::Error& err) -> Result<void> {
    c.cancel();
    run.driverTasks->Wait();
    return Fail(err);
  };

  if (auto r = run.b->Publish(deps.Version, c.main.accs); !r) return fail(r.error());
  run.devices = c.main.accs;
  auto mainLn = listenAll(static_cast<std::uint16_t>(o.bridgePort));
  if (!mainLn) return fail(mainLn.error());
  run.port = (*mainLn)->Addr().port;

  auto st = std::make_shared<bridgeServing>();
  st->cancel = c.cancel;
  st->listeners.push_back(std::move(*mainLn));
  platform::net::Listener* mainListener = st->listeners.back().get();
  // Tasks are started only once every server listens and is advertised.
  struct serverStart {
    std::string task;
    std::string what;  // as the log names the server
    std::function<void()> fn;
  };
  std::vector<serverStart> starts;
  const platform::Context ctx = run.ctx;

  for (placedBridge& p : c.children) {
    const std::string& name = p.conf.Name;
    if (p.accs.empty()) {
      logf(fmt::format("child bridge {}: none of its drivers has devices; not served", name));
      continue;
    }
    if (auto r = p.b->Publish(deps.Version, p.accs); !r) {
      logf(fmt::format("child bridge {}: {}", name, r.error().Text()));
      continue;
    }
    auto ln = listenAll(static_cast<std::uint16_t>(p.conf.Port));
    if (!ln) {
      logf(fmt::format("child bridge {}: {}", name, ln.error().Text()));
      continue;
    }
    childServed cs;
    cs.b = p.b;
    cs.port = (*ln)->Addr().port;
    cs.devices = p.accs;
    run.children.push_back(cs);
    platform::net::Listener* l = ln->get();
    st->listeners.push_back(std::move(*ln));
    starts.push_back({"hap " + name, "child bridge " + name, [b = p.b, l, ctx, name, logf] {
                        auto r = b->Server().Serve(ctx, *l);
                        if (!r && !ctx.Done() && logf) logf(fmt::format("child bridge {}: {}", name, r.error().Text()));
                      }});
    logf(fmt::format("HomeKit child bridge {} on TCP port {} with {}, {}", name, cs.port,
                     platform::Plural(static_cast<long long>(p.accs.size()), "device", "devices"),
                     pairedText(*p.b, "ready to pair with the main bridge's code")));
  }

  for (const driver::camServer& cam : run.accs) {
    if (!cam.b) continue;
    const std::string what = cam.ca ? cam.ca->String() : cam.key;
    auto ln = listenAll(0);
    if (!ln) {
      logf(fmt::format("{}: {}", what, ln.error().Text()));
      continue;
    }
    run.cams.push_back({cam.b, (*ln)->Addr().port, cam.key});
    platform::net::Listener* l = ln->get();
    st->listeners.push_back(std::move(*ln));
    starts.push_back({"hap camera", what, [b = cam.b, l, ctx, what, logf] {
                        auto r = b->Server().Serve(ctx, *l);
                        if (!r && !ctx.Done() && logf) logf(fmt::format("{}: {}", what, r.error().Text()));
                      }});
  }

  st->adv = std::make_shared<advertiser>(deps.Advertise, o.webServices, logf);
  st->adv->main = {run.b, run.port, ""};
  for (const childServed& cs : run.children) st->adv->children.push_back(cs);
  st->adv->cams = run.cams;
  // The hooks hold the advertiser weakly: it holds the bridges, which hold
  // the hooks.
  std::weak_ptr<advertiser> weak = st->adv;
  auto hook = [weak] {
    if (auto a = weak.lock()) a->pass();
  };
  run.b->Server().Changed = hook;
  for (const served& s : st->adv->children) s.b->Server().Changed = hook;
  for (const served& s : st->adv->cams) s.b->Server().Changed = hook;
  st->adv->pass();

  if (!st->tasks.Go("hap bridge", [b = run.b, mainListener, ctx, &errs] {
        // Nobody may read the queue any more once the bridge stops: never wait on it.
        (void)errs.TrySend(b->Server().Serve(ctx, *mainListener));
      })) {
    // No bridge to find: only the web page stays advertised.
    if (deps.Advertise) (void)deps.Advertise(o.webServices);
    return fail(platform::Error("no task could be started to serve the HomeKit bridge"));
  }
  for (serverStart& s : starts) {
    if (!st->tasks.Go(s.task, std::move(s.fn))) {
      logf(fmt::format("{}: no task could be started to serve it; it doesn't answer until the next start", s.what));
    }
  }

  std::vector<std::string> unpaired;
  for (const served& s : run.cams) {
    logf(fmt::format("HomeKit camera {} on TCP port {}, {}", s.b->Server().Name, s.port,
                     pairedText(*s.b, "ready to pair")));
    if (!s.b->Paired()) unpaired.push_back(s.b->Server().Name);
  }
  if (!unpaired.empty()) {
    logf(fmt::format("{} to pair ({}), each with the bridge's setup code: the web page's Pairing tab shows "
                     "it and their QR codes, or {}",
                     platform::Plural(static_cast<long long>(unpaired.size()), "camera", "cameras"),
                     fmt::join(unpaired, ", "), commandLine(o, "bridge pin")));
  }
  logf(fmt::format("HomeKit bridge on TCP port {} with {}, {}", run.port,
                   platform::Plural(static_cast<long long>(run.devices.size()), "device", "devices"),
                   pairedText(*run.b, "ready to pair; " + commandLine(o, "bridge pin") + " shows the code")));

  run.serving = st;
  // The record owns the drivers' tasks and outlives its stop function.
  run.stop = [st, b = run.b, children = run.children, accs = run.accs, drivers = run.driverTasks.get()] {
    std::call_once(st->stopped, [&] {
      st->cancel();
      (void)b->Server().Close();
      for (const childServed& cs : children) (void)cs.b->Server().Close();
      for (const driver::camServer& cam : accs) {
        if (cam.ca) cam.ca->Close();
        if (cam.b) (void)cam.b->Server().Close();
      }
      st->tasks.Wait();
      // A connection dropped in the middle of a request finishes it on its
      // own task, and a pair setup's end then calls the advertiser, which
      // reaches the responder: nothing of the bridge runs once stop returns.
      b->Server().Wait();
      for (const childServed& cs : children) cs.b->Server().Wait();
      for (const driver::camServer& cam : accs) {
        if (cam.b) cam.b->Server().Wait();
      }
      drivers->Wait();
    });
  };
  return {};
}

}  // namespace brivanta
