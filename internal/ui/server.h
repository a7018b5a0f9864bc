#pragma once
// Server is the web interface: one request handler that the web port's HTTP
// server calls for every request. New builds it from a Config (the helper's
// names, folders and callbacks into the running program); ServeHTTP runs the
// chain: security headers on every answer, cross-origin refusal of unsafe
// methods, then the route table, whose session routes pass the sign-in guard
// first. Page handlers are members, one file per group of pages; they answer
// with render (a whole page), part (one fragment) or redirect.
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
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/ui/files.h"
#include "internal/ui/flows.h"
#include "internal/ui/history.h"
#include "internal/ui/integration.h"
#include "internal/ui/render.h"
#include "internal/ui/settings.h"
#include "internal/ui/status.h"
#include "internal/ui/update_info.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/server.h"
#include "platform/task_group.h"

namespace brivanta::helper {
struct Snapshot;
}

namespace brivanta::ui {

class Store;
class Logs;
class limiter;
// Records of the companion-app interface; a Config field of one of these
// types that is left empty means that feature is absent.
struct PairCodes;
struct Sender;
struct HueNames;
struct PushDevices;

using Clock = std::chrono::system_clock;

// A setup code and the text of its QR code.
struct CodeAndQR {
  std::string Code;
  std::string QR;
};

struct Config {
  std::string Name;
  std::string Version;
  std::string Dir;
  std::string BridgeDir;
  // What an administrator types to run the program: its plain name, or the
  // quoted path of the executable.
  std::string Command;
  // Empty for the default state directory, else " -dir " and the quoted
  // directory.
  std::string DirArg;
  std::shared_ptr<ui::Store> Store;
  std::shared_ptr<ui::Logs> Logs;
  Values Running;
  ui::Locked Locked;
  Clock::time_point Started;  // zero: the time New runs
  std::function<ui::Status()> Status;
  std::function<helper::Snapshot()> Helper;
  // (token, time) → (button number, pressed)
  std::function<std::pair<int, bool>(const std::string&, Clock::time_point)> CallHook;
  std::function<platform::Result<void>(int)> Cancel;
  std::shared_ptr<ui::PairCodes> PairCodes;
  std::function<platform::Result<CodeAndQR>()> MatterCode;
  std::function<platform::Result<void>()> OpenMatterPairing;
  std::function<platform::Result<CodeAndQR>()> BridgeCode;
  std::function<std::vector<CameraCode>()> CameraCodes;
  // Empty when the helper can't restart itself.
  std::function<platform::Result<void>()> Restart;
  std::function<platform::Result<void>(const std::string&)> RestartDriver;
  std::function<ui::Discovery()> Discovered;
  std::function<void()> Scan;
  std::vector<std::shared_ptr<const ConfigFile>> Files;
  std::function<std::vector<Account>()> Accounts;
  std::vector<Integration> Integrations;
  std::shared_ptr<ui::CameraSettings> CameraSettings;
  // (maker, model) → the settings page's path, or empty.
  std::function<std::string(const std::string&, const std::string&)> SettingsPage;
  std::shared_ptr<DeviceSettings> Devices;
  std::function<UpdateInfo()> Update;
  std::function<UpdateInfo()> CheckUpdate;
  std::function<platform::Result<void>()> StartUpdate;
  std::shared_ptr<ui::HueNames> HueNames;
  std::shared_ptr<PushDevices> Push;
  std::function<Clock::time_point()> Now;  // empty: the system clock
  platform::Clock* clock = nullptr;        // Run's ticks; null: platform::SystemClock()
  std::function<void(std::string_view line)> Logf;  // empty: discarded; the line is formatted
};

using Request = platform::http::ServerRequest;
using Response = platform::http::ServerResponse;

// Which check a route passes before its handler runs.
// The values of a route's braced segments, by name ("key" of
// "/device/{key}"), each percent-decoded.
using PathValues = std::map<std::string, std::string, std::less<>>;
// A route's handler.
using Route = std::function<Response(const Request& req, const PathValues& values)>;

enum class Access {
  kOpen,     // no sign-in
  kSession,  // the sign-in guard
  kApp,      // the companion app's bearer token
  kOwn,      // open; the handler checks a token or a pairing code itself
};

// The add steps in progress: a restart by itself waits until none is.
// Thread-safety: every method may be called from any task.
class inFlight {
 public:
  void start();
  void end();
  // Waits until no step is in progress, ctx ends or d passes; true when idle.
  bool waitIdle(const platform::Context& ctx, std::chrono::milliseconds d);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  int n_ = 0;
};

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
  // The parsed templates (templates.h).
  struct templates;

  // Adds a new session's cookie to resp (a sign-in).
  void setCookie(Response& resp, const Request& req) const;

  // Schedules a restart by itself, 2 s from now and once no add step is in
  // progress (at most 95 s later); logs reason. True when one is scheduled
  // (now or before), false when the helper can't restart itself.
  bool restartSoon(std::string_view reason);
  // The add steps in progress.
  [[nodiscard]] inFlight& steps() { return steps_; }

 private:
  explicit Server(Config cfg);
  struct router;

  [[nodiscard]] Response route(const Request& req) const;
  [[nodiscard]] Response guarded(const Request& req, const Route& handler, const PathValues& values) const;
  // Fills the route table; once, in New.
  void routes();
  [[nodiscard]] Response staticFile(const Request& req) const;
  [[nodiscard]] Response health(const Request& req) const;
  // A page of a later feature: says so.
  [[nodiscard]] Response notBuilt(const Request& req) const;

  // Sign-in, setup and account pages.
  [[nodiscard]] Response setupPage(const Request& req);
  [[nodiscard]] Response setupPost(const Request& req);
  [[nodiscard]] Response loginPage(const Request& req);
  [[nodiscard]] Response loginPost(const Request& req);
  [[nodiscard]] Response logout(const Request& req);
  [[nodiscard]] Response accountPage(const Request& req);
  [[nodiscard]] Response accountPost(const Request& req);
  // The log pages.
  [[nodiscard]] Response logsPage(const Request& req);
  [[nodiscard]] Response logsPart(const Request& req);
  [[nodiscard]] Response logsText(const Request& req);
  // Restart.
  [[nodiscard]] Response restartPost(const Request& req);
  [[nodiscard]] Response restartWait(const Request& req);

  // Settings, wizard and update pages (pages_settings.cpp, pages_update.cpp).
  [[nodiscard]] Response wizardPage(const Request& req);
  [[nodiscard]] Response wizardPost(const Request& req);
  [[nodiscard]] Response settingsPage(const Request& req);
  [[nodiscard]] Response settingsPost(const Request& req);
  [[nodiscard]] Response updateCheck(const Request& req);
  [[nodiscard]] Response updatePost(const Request& req);
  // Writes the keys of names (less the locked ones) from v into config.json,
  // keeping the file's other keys; refuses a file that doesn't decode.
  [[nodiscard]] platform::Result<void> saveValues(const std::vector<std::string>& names, const Values& v) const;
  // op's answer, with On from the settings the next start will use.
  [[nodiscard]] UpdateInfo updateInfo(const std::function<UpdateInfo()>& op) const;
  // The wizard's step; with no values, those of next.
  [[nodiscard]] Response renderWizardWith(std::string_view step, const std::optional<Values>& v,
                                          const std::map<std::string, std::string>& bad, std::string error) const;
  // The settings page's record for v with its problems.
  [[nodiscard]] View settingsData(const Values& v, const std::map<std::string, std::string>& bad) const;
  // The "update-card" fragment's record.
  [[nodiscard]] View updateCard(const UpdateInfo& u) const;
 public:
  // The values the next start will use, and whether they differ from the
  // running ones.
  [[nodiscard]] std::pair<Values, bool> next() const;
  // (device key, name, maker, model) → the link to that device's settings,
  // or empty; built from the device and camera providers at the call.
  using linkFunc = std::function<std::string(const std::string& key, const std::string& name,
                                             const std::string& maker, const std::string& model)>;
  [[nodiscard]] linkFunc settingsLinks() const;

 private:
  // --- end of the settings pages' members.

  // The file editor (pages_files.cpp).
  [[nodiscard]] Response filePage(const Request& req, const PathValues& values);
  [[nodiscard]] Response filePost(const Request& req, const PathValues& values);
  // --- end of the file editor's members.

  // The pairing page (pages_pair.cpp).
  [[nodiscard]] Response pairPage(const Request& req);
  [[nodiscard]] Response pairReveal(const Request& req, const PathValues& values);
  [[nodiscard]] Response pairedPart(const Request& req);
  // One revealed setup code, and the revealed codes of the child bridges
  // and cameras (defined in pages_pair.cpp).
  struct codeData;
  struct cameraSheet;
  // The code of "matter" or "bridge"; none for any other name. Reopens the
  // Matter pairing window when a home has the helper already.
  [[nodiscard]] std::optional<codeData> code(std::string_view which) const;
  // The child bridges' and cameras' codes: the unpaired ones, or all.
  [[nodiscard]] cameraSheet cameraCodes(bool all) const;
 public:
  // The homes and the bridge's pairing state, as the "paired" fragment
  // draws it; the wizard's form adds what still waits for a home.
  [[nodiscard]] View pairedData(bool wizard) const;

 private:
  // --- end of the pairing page's members.

  // The dashboard's history (history.cpp, history_file.cpp).
 public:
  // What the helper has been doing, minute by minute; safe from any task.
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

 private:
  // The state directory's graphs.json.gz; empty in a demo or without Dir.
  [[nodiscard]] std::string graphsPath() const;
  // Restores graphs.json.gz into hist; once, in New.
  void loadGraphs();
  // Keeps two saves of graphs.json.gz from overlapping.
  mutable std::mutex graphsSaving_;
  // --- end of the history's members.

  // The dashboard (pages_dashboard.cpp).
  [[nodiscard]] Response dashboardPage(const Request& req);
  [[nodiscard]] Response dashboardPart(const Request& req);
  [[nodiscard]] Response timerCancel(const Request& req, const PathValues& values);
  [[nodiscard]] Response driversRestart(const Request& req);
  // --- end of the dashboard's members.

  // The devices page, discovery and snapshots (pages_devices.cpp, pages_snapshot.cpp).
  [[nodiscard]] Response devicesPage(const Request& req);
  [[nodiscard]] Response discoveredPart(const Request& req);
  [[nodiscard]] Response discoverPost(const Request& req);
  [[nodiscard]] Response snapshotPage(const Request& req);
  [[nodiscard]] Response snapshotDownload(const Request& req);
  [[nodiscard]] Response snapshotRestore(const Request& req);
  [[nodiscard]] Response snapshotCancel(const Request& req);
 public:
  // A scan sorted into what can be added; none without a discovery.
  [[nodiscard]] std::optional<discView> discViewOf(const std::optional<Discovery>& d) const;
  // The words the pages show for a discovery status ("can add", "in Home").
  [[nodiscard]] static std::string statusText(discover::Status s);
  // The latest scan, or none when discovery is off. Asks for a new scan when
  // none runs, the last is over 10 minutes old and the pages last asked over
  // a minute ago (so add pages opened together cause one scan).
  [[nodiscard]] std::optional<Discovery> discovery() const;
  // The data of the "discovered" fragment for a sorted scan, or for none
  // (discovery off), under the key "Disc".
  [[nodiscard]] View discoveredView(const std::optional<discView>& v) const;
  // "/add/" and the integration's id, with "?addr=" and the address when
  // known; each escaped for its place in the link.
  [[nodiscard]] static std::string addLink(const std::string& id, const std::string& addr);
  // The name reduced to a file-name part: lower-case ASCII letters and
  // digits, every run of anything else one "-" (none at either end); "helper"
  // when nothing is left.
  [[nodiscard]] static std::string slug(std::string_view name);
  // The download's file name for a snapshot taken by the helper called name:
  // "brivanta-helper-kitchen-hub-2026-12-15-1633.json".
  [[nodiscard]] static std::string snapshotFileName(std::string_view name, Clock::time_point created);

 private:
  mutable std::mutex scanMu_;
  // When the pages last asked for a scan; zero: never. Guarded by scanMu_.
  mutable Clock::time_point scanAsked_{};
  // The snapshot page's data read afresh from the state directory.
  [[nodiscard]] View snapshotData() const;
  // The snapshot page with message as its error: 400, or 200 for the page's
  // own scripts, which replace the page with it.
  [[nodiscard]] Response snapshotFail(const Request& req, std::string message) const;
  // --- end of the devices and snapshot pages' members.

  // The add-a-device pages and their flows (pages_add.cpp, flows.cpp).
  [[nodiscard]] Response addPage(const Request& req);
  [[nodiscard]] Response addForm(const Request& req, const PathValues& values);
  [[nodiscard]] Response addPost(const Request& req, const PathValues& values);
  [[nodiscard]] Response addFoundPart(const Request& req);
  [[nodiscard]] Response addMakersPart(const Request& req);
  // The data of the add page and its parts for one integration's step.
  [[nodiscard]] View addData(const stepView& v, bool notHome) const;
  // The add page's list: the cards, the search and the discovery (a page
  // load may start a scan; the parts read the last one).
  [[nodiscard]] View addList(const Request& req, bool pageLoad) const;
  // The add page for one integration with data and error.
  [[nodiscard]] Response addRender(const Integration& in, View data, std::string error) const;

 public:
  // The flows waiting between two steps.
  adds adding;
  // Stores the flow under a fresh token and gives its current step.
  [[nodiscard]] stepView shown(const Integration& in, pendingAdd f, Clock::time_point now);
  // Runs the flow's current step with posted (may be null) and gives the
  // next step, the same one with its error, or the end.
  [[nodiscard]] stepView advance(const platform::Context& ctx, const Integration& in, pendingAdd f,
                                 const FormValues* posted, std::string_view peer, Clock::time_point now);
  // A new flow's first view: shown when it has something to ask or nothing
  // given, else run at once on what it was given.
  [[nodiscard]] stepView startFlow(const platform::Context& ctx, const Integration& in, pendingAdd f,
                                   std::string_view peer, Clock::time_point now);
  // The integration and a new flow for a discovered device, or none.
  [[nodiscard]] std::optional<std::pair<const Integration*, pendingAdd>> foundFlow(std::string_view key,
                                                                                   std::string_view owner) const;

 private:
  // --- end of the add pages' members.

  // The device and camera settings pages (pages_device.cpp, pages_camera.cpp).
  [[nodiscard]] Response devicePage(const Request& req, const PathValues& values);
  [[nodiscard]] Response devicePost(const Request& req, const PathValues& values);
  [[nodiscard]] Response deviceCameraRead(const Request& req, const PathValues& values);
  [[nodiscard]] Response deviceCameraWrite(const Request& req, const PathValues& values);
  [[nodiscard]] Response cameraPage(const Request& req, const PathValues& values);
  [[nodiscard]] Response cameraRead(const Request& req, const PathValues& values);
  [[nodiscard]] Response cameraWrite(const Request& req, const PathValues& values);
  [[nodiscard]] Response cameraLook(const Request& req, const PathValues& values);
  // The page of key and whether it was found (no provider, no Page or an
  // empty key: not found).
  [[nodiscard]] std::pair<DevicePage, bool> device(const std::string& key) const;
  // The "device" page's data for page over values.
  [[nodiscard]] View deviceView(const std::string& key, const Object& values, const DevicePage& page) const;
  // The key and page of a device whose settings kept in the device can be
  // read and written, or none.
  [[nodiscard]] std::optional<std::pair<std::string, DevicePage>> deviceCamera(const PathValues& values) const;
  // The camera of the path's n: its number and name, or none.
  [[nodiscard]] std::optional<std::pair<int, std::string>> camera(const PathValues& values) const;
  // What a settings write came to: its error, problems or notice (each
  // logged under name).
  struct cameraOutcome {
    std::string Err;
    std::vector<std::string> Problems;
    std::string OK;
  };
  [[nodiscard]] cameraOutcome cameraWritten(const Request& req, std::string_view name,
                                            const std::vector<std::string>& problems,
                                            const platform::Error* err) const;

 public:
  // Every value of each name of an urlencoded body, or none when an escape
  // is broken.
  [[nodiscard]] static std::optional<FormValues> postedForm(std::string_view body);
  // Every posted name's last value, names without a value left out; none
  // when the body can't be read.
  [[nodiscard]] static std::optional<std::map<std::string, std::string>> cameraVals(std::string_view body);
  // A run of adjacent settings of one Group.
  struct cameraGroup {
    std::string Name;
    std::vector<CameraSetting> Settings;
  };
  [[nodiscard]] static std::vector<cameraGroup> cameraGroups(const std::vector<CameraSetting>& settings);
  // The "camera-settings" part's data; path is where its form posts.
  [[nodiscard]] static View cameraPart(int n, const std::string& name, const std::string& path, bool turns,
                                       const std::vector<CameraSetting>& settings, const cameraOutcome& o);

 private:
  // --- end of the device pages' members.

  // The demo export (demo.cpp).
 public:
  // Marks the server as a demonstration before any request: the dashboard
  // history then neither samples the running program nor loads or saves
  // its file.
  void markDemo() { demo_ = true; }

 private:
  // --- end of the demo export's members.

  // The companion app's frame, pairing, push routes and web hooks (api.cpp,
  // apps.cpp, push.cpp, hook.cpp).
 public:
  [[nodiscard]] Response appPair(const Request& req, const PathValues& values);
  [[nodiscard]] Response appSignIn(const Request& req, const PathValues& values);
  [[nodiscard]] Response appUnpair(const Request& req, const PathValues& values);
  [[nodiscard]] Response apiPush(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiUnpush(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiPushSchedules(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiPushSend(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response hook(const Request& req, const PathValues& values);

 private:
  // Registers the three open app routes, then (apiRoutes) the bearer ones;
  // once, from routes.
  void appRoutes(router& r);
  void apiRoutes(router& r);
  // --- end of the app frame's, pairing's, push's and hooks' members.

  // The companion app's devices, settings, add flow, setup codes and Hue
  // names (api_devices.cpp, api_add.cpp, huenames.cpp).
 public:
  [[nodiscard]] Response apiDevices(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiDevice(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiDevicePatch(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiCameraRead(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiCameraWrite(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiAddList(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiAddStart(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiAddStep(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiAddCancel(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiRestart(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiPairing(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiHueNames(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiHueRename(const Request& req, const PathValues& values, const Sender& app);
  [[nodiscard]] Response apiHuePower(const Request& req, const PathValues& values, const Sender& app);

 private:
  // --- end of the app devices', add flow's and Hue names' members.

  // Fixed after construction.
  Config cfg_;
  std::string boot_;
  std::unique_ptr<limiter> lim_;
  std::unique_ptr<limiter> hookLim_;
  std::shared_ptr<const templates> tpl_;
  std::unique_ptr<router> router_;
  bool demo_ = false;

  mutable std::mutex restartMu_;
  // Guarded by restartMu_.
  bool restarting_ = false;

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
// The query of the restart wait's polling: boot, next, and stay=1, pair=1
// when set; each value escaped.
[[nodiscard]] std::string restartQuery(std::string_view boot, std::string_view next, bool stay, bool pair);
// The name=value pairs of a Cookie header, in order.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> parseCookies(std::string_view header);
// The first value of a field of an urlencoded form body, decoded ("+" is a
// blank), or empty.
[[nodiscard]] std::string formValue(const Request& req, std::string_view name);
// The session token the request carries, or empty.
[[nodiscard]] std::string sessionToken(const Request& req);

}  // namespace brivanta::ui
