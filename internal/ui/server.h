#pragma once
// Server is the web interface: one request handler that the web port's HTTP
// server calls for every request. New builds it from a Config (config.h: the
// helper's names, folders and callbacks into the running program); ServeHTTP
// runs the chain: security headers on every answer, cross-origin refusal of
// unsafe methods, then the route table (router.h), whose session routes pass
// the sign-in guard and whose app routes pass the bearer check first.
//
// The Server itself is the core every page area uses: drawing (render, part),
// the Config, sessions, restarts, and the dashboard's history. The pages are
// page areas (area.h), each in its own unit with its own state, which add
// their own routes; code outside this package adds its routes through
// Config::Pages.
//
//   auto s = ui::Server::New(std::move(cfg));
//   if (!s) return s.error();
//   auto http = platform::http::Server::Start(std::move(listener), (*s)->Handler(), opts);
//
// Thread-safety: ServeHTTP and every page handler run concurrently on the
// HTTP server's tasks; the route table and templates are fixed by New. Every
// Config callback must be safe to call from any task at any time.
// Lifetime: the caller of New owns the Server; it must outlive the HTTP
// server that calls it. Store and Logs are shared with the caller.
// Errors: New gives the template parser's error (the web page then does not
// start), a failed draw of the boot id, or "ui: no account store" without a
// Store. Without Logs the log pages show an empty ring.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/ui/config.h"
#include "internal/ui/file_stamp.h"
#include "internal/ui/history.h"
#include "internal/ui/render.h"
#include "internal/ui/restart.h"
#include "internal/ui/router.h"
#include "internal/ui/store.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/server.h"
#include "platform/task_group.h"

namespace brivanta::ui {

class Area;
class limiter;
// The areas other areas call into (defined in their own headers).
class addPages;
class devicesPages;
class devicePages;
class pairPages;
class settingsPages;

class Server {
 public:
  [[nodiscard]] static platform::Result<std::unique_ptr<Server>> New(Config cfg);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The whole answer to one request; called concurrently.
  [[nodiscard]] Response ServeHTTP(const Request& req) const;
  // ServeHTTP as the HTTP server's handler; the Server must outlive it.
  [[nodiscard]] platform::http::Handler Handler() const;
  // The HTTP server's check_header: for a request that announces a body, the
  // answer ServeHTTP would give without a handler (a cross-origin refusal,
  // 404, 405, or its route's sign-in, setup or app check), so no body byte is
  // taken from a client who may not send one. The Server must outlive it.
  [[nodiscard]] std::function<std::optional<Response>(const Request&)> HeaderCheck() const;
  // Whether the request carries a credential valid now (a session cookie or
  // a paired app's token): the HTTP server's class of requests that keep
  // their room when strangers fill the rest. The Server must outlive it.
  [[nodiscard]] std::function<bool(const Request&)> CredentialCheck() const;
  // The HTTP server's too_large: the answer to a request whose body is over
  // its limit (its body unread): its route's own answer when it has one,
  // after the same checks ServeHTTP runs, else bodyTooLarge's. The Server
  // must outlive it.
  [[nodiscard]] std::function<Response(const Request&)> TooLarge() const;

  // The configuration with its defaults filled in.
  [[nodiscard]] const Config& config() const { return cfg_; }
  // 16 lower-case hex digits, new at every start.
  [[nodiscard]] const std::string& boot() const { return boot_; }
  // The static files' version, added as "?v=" to their links.
  [[nodiscard]] const std::string& asset() const;
  [[nodiscard]] Clock::time_point now() const { return cfg_.Now(); }
  // `Command`, a blank, args and `DirArg`: the exact line an administrator
  // types ("ui code", "ui reset").
  [[nodiscard]] std::string Cmd(std::string_view args) const;

  // Draws the page called name ("login" is page-login.html) with p and
  // answers 200; 500 when there is no such page or it can't be drawn (the
  // error is logged, no half page is sent).
  [[nodiscard]] Response render(std::string_view name, page p) const;
  // Draws one fragment of the shared templates with data and answers 200;
  // 500 when it can't be drawn.
  [[nodiscard]] Response part(std::string_view name, const View& data) const;
  struct templates;  // the parsed templates (templates.h)

  // Adds a new session's cookie to resp (a sign-in).
  void setCookie(Response& resp, const Request& req) const;
  // The account file's look that all store checks of req share, so a request
  // stats the file once; null for a request no connection read. Valid on the
  // calling task until it asks for another request's.
  [[nodiscard]] Store::Look* look(const Request& req) const;
  // The limiter of sign-in and pairing-code tries, per client.
  [[nodiscard]] limiter& tries() const { return *lim_; }

  // The values the next start will use, and whether they differ from the
  // running ones.
  [[nodiscard]] std::pair<Values, bool> next() const;
  // Writes the keys of names (less the locked ones) from v into config.json,
  // keeping the file's other keys; refuses a file that doesn't decode.
  [[nodiscard]] platform::Result<void> saveValues(const std::vector<std::string>& names, const Values& v) const;
  // op's answer, with On from the settings the next start will use.
  [[nodiscard]] UpdateInfo updateInfo(const std::function<UpdateInfo()>& op) const;
  // The same, given the settings next() gave a moment ago.
  [[nodiscard]] UpdateInfo updateInfo(const std::function<UpdateInfo()>& op, const Values& next) const;

  // Schedules a restart by itself, 2 s from now and once no add step is in
  // progress (at most 95 s later); logs reason. True when one is scheduled
  // (now or before), false when the helper can't restart itself.
  bool restartSoon(std::string_view reason);
  // A change saved here that the running helper doesn't use yet (a device
  // added, its settings, a device file): keeps what, as the pages list it,
  // for the list of what waits for the next start (a save under an earlier
  // one's key, empty: what itself, replaces it), then restartSoon(reason).
  bool savedForNextStart(std::string what, std::string_view reason, std::string key = {});
  // Whether a restart by itself is scheduled.
  [[nodiscard]] bool restarting() const;
  // savedForNextStart's whats since this start, oldest first.
  [[nodiscard]] std::vector<std::string> waitingForStart() const;
  // Restarts half a second from now (so the answer reaches the asker
  // first), on a task called task; logs a failure. False when that task
  // can't start, and then nothing restarts. Needs Config::Restart.
  bool restartShortly(std::string_view task);
  // The add steps in progress.
  [[nodiscard]] inFlight& steps() { return steps_; }

  // The page areas that other areas call into; each lives as long as the
  // Server.
  [[nodiscard]] addPages& adds() const { return *adds_; }
  [[nodiscard]] devicesPages& devices() const { return *devices_; }
  [[nodiscard]] devicePages& oneDevice() const { return *device_; }
  [[nodiscard]] pairPages& pairing() const { return *pairing_; }
  [[nodiscard]] settingsPages& settings() const { return *settings_; }

  // The dashboard's history: what the helper did, minute by minute; safe from any task.
  history hist;
  // Takes one sample now: the rule helper's snap (may be null), the log
  // lines not counted yet, the memory and CPU figures. Nothing in a demo.
  void sample(const helper::Snapshot* snap);
  // The sampler task: samples at once and then every 5 s of the Config's
  // clock (ticks missed while sampling are dropped), with its Helper
  // snapshot, saves graphs.json.gz every 10 minutes and when the clock goes
  // back, and once more when ctx ends; then returns.
  void Run(const platform::Context& ctx);
  // Writes graphs.json.gz now (failures are logged).
  void saveGraphs();
  // Marks the server as a demonstration before any request: the history then
  // neither samples the running program nor loads or saves its file.
  void markDemo() { demo_ = true; }

 private:
  explicit Server(Config cfg);

  // The answer to a request that may not reach its route's handler (from
  // its header alone), or nothing.
  [[nodiscard]] std::optional<Response> gate(const Request& req, const Router::Match& m) const;
  // Runs the handler of a request gate let through.
  [[nodiscard]] Response dispatch(const Request& req, const Router::Match& m) const;
  [[nodiscard]] Response guarded(const Request& req, const Route& handler, const PathValues& values) const;
  [[nodiscard]] std::optional<Response> checkHeader(const Request& req) const;
  [[nodiscard]] bool credentialed(const Request& req) const;
  [[nodiscard]] Response tooLarge(const Request& req) const;
  // Makes the page areas and fills the route table; once, in New.
  void routes();
  [[nodiscard]] Response staticFile(const Request& req) const;
  [[nodiscard]] Response health(const Request& req) const;
  [[nodiscard]] Response restartPost(const Request& req);
  [[nodiscard]] Response restartWait(const Request& req);

  // The state directory's graphs.json.gz; empty in a demo or without Dir.
  [[nodiscard]] std::string graphsPath() const;
  // Restores graphs.json.gz into hist; once, in New.
  void loadGraphs();
  // Keeps two saves of graphs.json.gz from overlapping.
  mutable std::mutex graphsSaving_;

  // Fixed after construction.
  Config cfg_;
  std::string boot_;
  std::unique_ptr<limiter> lim_;
  std::shared_ptr<const templates> tpl_;
  std::unique_ptr<Router> router_;
  bool demo_ = false;
  // Every page area, in the order their routes were added, and the ones
  // other areas reach (owned by areas_).
  std::vector<std::unique_ptr<Area>> areas_;
  addPages* adds_ = nullptr;
  devicesPages* devices_ = nullptr;
  devicePages* device_ = nullptr;
  pairPages* pairing_ = nullptr;
  settingsPages* settings_ = nullptr;

  // next()'s last answer, kept until config.json's stamp (nextStamp_) moves:
  // every page asks, twice with the update card, and reading and decoding the
  // file cost more than drawing a small page.
  mutable stampedRead<std::pair<Values, bool>> next_;
  mutable watchedStamp nextStamp_{(cfg_.Dir.empty() ? std::string() : cfg_.Dir + "/") + "config.json"};

  mutable std::mutex restartMu_;
  // Guarded by restartMu_.
  bool restarting_ = false;
  std::vector<std::pair<std::string, std::string>> waiting_;  // (key, what), oldest first, each key once

  inFlight steps_;
  // Ends when the Server goes; the restart tasks watch it.
  platform::Context life_ = platform::Context::Background();
  platform::CancelFunc endLife_;
  // Declared last: waited for first when the Server goes.
  mutable platform::TaskGroup tasks_;
};

// Sets the headers every answer of the web port carries (content security
// policy, no sniffing, same-origin referrer, no-store unless a static file
// set its own caching), over anything the answer set itself.
void setCommonHeaders(const Request& req, Response& resp);
// Sends the browser to target: 204 with "HX-Redirect" for an htmx fragment
// request, else 303.
[[nodiscard]] Response redirect(const Request& req, std::string_view target);
// target when it is a local path ("/…", not "//…", no backslash, no control
// character), else "/". Every "next" taken from a request goes through it.
[[nodiscard]] std::string localPath(std::string_view target);
// The session cookie's name: "brivanta_session_" and the Host's port, or
// "brivanta_session" without one.
[[nodiscard]] std::string cookie(const Request& req);
// Sets the session cookie to token for an hour (Secure over TLS).
void writeCookie(Response& resp, const Request& req, std::string_view token);
// Deletes the session cookie (sign-out).
void clearCookie(Response& resp, const Request& req);
// The name=value pairs of a Cookie header, in order.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> parseCookies(std::string_view header);
// The first value of a field of an urlencoded form body, decoded ("+" is a
// blank), or empty.
[[nodiscard]] std::string formValue(const Request& req, std::string_view name);
// The session token the request carries, or empty.
[[nodiscard]] std::string sessionToken(const Request& req);

}  // namespace brivanta::ui
