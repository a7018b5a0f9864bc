#include "platform/http/client.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/hash.h"
#include "platform/http/child.h"
#include "platform/hex.h"
#include "platform/random.h"
#include "platform/strings.h"

namespace platform::http {

const Error ErrTimeout = Error::Sentinel("request timed out");

namespace {
// How much sooner than the Context libcurl may see a deadline pass.
constexpr std::chrono::milliseconds kDeadlineSlack{20};
}  // namespace

std::string_view StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Request Entity Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

std::string Response::Status() const {
  std::string s = std::to_string(status);
  if (!reason.empty()) s += " " + reason;
  return s;
}

std::string Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFoldASCII(k, name)) return v;
  }
  return {};
}

namespace {

// libcurl is loaded on the first request instead of being linked: with the
// two dozen libraries it brings it would be a quarter of the memory of a
// server that never reaches an outside service. These are the calls the
// client makes, looked up once.
struct CurlAPI {
  CURLcode (*global_init)(long);
  CURLSH* (*share_init)();
  CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...);
  CURLSHcode (*share_cleanup)(CURLSH*);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM*);
  CURLMcode (*multi_setopt)(CURLM*, CURLMoption, ...);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned int, int, int*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  const char* (*multi_strerror)(CURLMcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

template <typename F>
bool Bind(void* lib, const char* name, F& fn, std::string& missing) {
  void* sym = dlsym(lib, name);
  if (sym == nullptr) {
    if (missing.empty()) missing = name;
    return false;
  }
  fn = reinterpret_cast<F>(sym);
  return true;
}

// The loaded and initialised library, or why it could not be; loaded once
// and kept for the life of the process.
Result<const CurlAPI*> Curl() {
  static const Result<const CurlAPI*> loaded = []() -> Result<const CurlAPI*> {
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* why = dlerror();
      return Fail(Error(std::string("cannot load libcurl: ") + (why != nullptr ? why : "unknown error")));
    }
    static CurlAPI api{};
    std::string missing;
    bool ok = Bind(lib, "curl_global_init", api.global_init, missing);
    ok = Bind(lib, "curl_share_init", api.share_init, missing) && ok;
    ok = Bind(lib, "curl_share_setopt", api.share_setopt, missing) && ok;
    ok = Bind(lib, "curl_share_cleanup", api.share_cleanup, missing) && ok;
    ok = Bind(lib, "curl_easy_init", api.easy_init, missing) && ok;
    ok = Bind(lib, "curl_easy_cleanup", api.easy_cleanup, missing) && ok;
    ok = Bind(lib, "curl_easy_setopt", api.easy_setopt, missing) && ok;
    ok = Bind(lib, "curl_easy_getinfo", api.easy_getinfo, missing) && ok;
    ok = Bind(lib, "curl_easy_strerror", api.easy_strerror, missing) && ok;
    ok = Bind(lib, "curl_multi_init", api.multi_init, missing) && ok;
    ok = Bind(lib, "curl_multi_cleanup", api.multi_cleanup, missing) && ok;
    ok = Bind(lib, "curl_multi_setopt", api.multi_setopt, missing) && ok;
    ok = Bind(lib, "curl_multi_add_handle", api.multi_add_handle, missing) && ok;
    ok = Bind(lib, "curl_multi_remove_handle", api.multi_remove_handle, missing) && ok;
    ok = Bind(lib, "curl_multi_perform", api.multi_perform, missing) && ok;
    ok = Bind(lib, "curl_multi_poll", api.multi_poll, missing) && ok;
    ok = Bind(lib, "curl_multi_info_read", api.multi_info_read, missing) && ok;
    ok = Bind(lib, "curl_multi_strerror", api.multi_strerror, missing) && ok;
    ok = Bind(lib, "curl_slist_append", api.slist_append, missing) && ok;
    ok = Bind(lib, "curl_slist_free_all", api.slist_free_all, missing) && ok;
    if (!ok) return Fail(Error("libcurl lacks " + missing));
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return Fail(Error("libcurl could not be initialised"));
    return &api;
  }();
  return loaded;
}

}  // namespace

// The connection cache, DNS cache and TLS sessions that a client's requests
// share, with the locks libcurl asks for; made on the client's first request.
//
// A client that bounds its idle connections, or closes them when idle, keeps
// them instead in one request handle of its own that holds at most max_idle:
// the shared connection cache knows no such bound, and can't be told to close
// what it holds. A request that finds that handle taken makes another, whose
// connections close as it ends unless it is the first back.
struct Client::Shared : std::enable_shared_from_this<Shared> {
  explicit Shared(const ClientOptions& o)
      : max_idle(std::max(0, o.max_idle)),
        close_after(o.close_idle ? o.idle_timeout : std::chrono::seconds(0)),
        keep(max_idle > 0 || close_after.count() > 0),
        clock(o.clock != nullptr ? o.clock : &SystemClock()) {}
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared() {
    idle_timer.Stop();
    if (idle != nullptr) (void)api->multi_cleanup(idle);
    if (share != nullptr) api->share_cleanup(share);
  }

  // The library and the share, made on the first call.
  Result<const CurlAPI*> Get() {
    std::lock_guard lk(mu);
    if (share != nullptr) return api;
    auto loaded = Curl();
    if (!loaded) return loaded;
    const CurlAPI* a = *loaded;
    CURLSH* sh = a->share_init();
    if (sh == nullptr) return Fail(Error("libcurl could not start a request"));
    a->share_setopt(sh, CURLSHOPT_LOCKFUNC, &Lock);
    a->share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &Unlock);
    a->share_setopt(sh, CURLSHOPT_USERDATA, this);
    if (!keep) a->share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    a->share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    a->share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    api = a;
    share = sh;
    return api;
  }

  // A request handle holding an idle connection, or a new one; null when
  // libcurl cannot make one.
  CURLM* TakeMulti() {
    {
      std::lock_guard lk(mu);
      if (idle != nullptr) {
        ++kept;  // the pending close is for what was idle, not for this request
        (void)idle_timer.Stop();
        return std::exchange(idle, nullptr);
      }
    }
    CURLM* m = api->multi_init();
    if (m != nullptr && max_idle > 0) (void)api->multi_setopt(m, CURLMOPT_MAXCONNECTS, static_cast<long>(max_idle));
    return m;
  }
  // Keeps m and its connections for the next request when no other handle
  // is kept, to be closed once close_after passes unused; closes them
  // otherwise.
  void GiveMulti(CURLM* m) {
    {
      std::lock_guard lk(mu);
      if (keep && idle == nullptr) {
        idle = m;
        if (close_after.count() > 0 && sockets.load() > 0) {
          const std::uint64_t which = ++kept;
          idle_timer = clock->AfterFunc(close_after, [weak = weak_from_this(), which] {
            if (auto self = weak.lock()) self->CloseIdle(which);
          });
        }
        return;
      }
    }
    (void)api->multi_cleanup(m);
  }
  // Closes the kept handle's connections when it is still the one kept
  // then.
  void CloseIdle(std::uint64_t which) {
    CURLM* m = nullptr;
    {
      std::lock_guard lk(mu);
      if (kept != which) return;
      m = std::exchange(idle, nullptr);
    }
    if (m != nullptr) (void)api->multi_cleanup(m);
  }

  // The client's sockets, counted so that a close is set up only when a
  // connection is left to close (a server that closes its own leaves none).
  static curl_socket_t OpenSocket(void* self, curlsocktype, curl_sockaddr* a) {
    const int fd = ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
    if (fd >= 0) ++static_cast<Shared*>(self)->sockets;
    return fd >= 0 ? fd : CURL_SOCKET_BAD;
  }
  static int CloseSocket(void* self, curl_socket_t fd) {
    --static_cast<Shared*>(self)->sockets;
    return ::close(fd);
  }

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data)].unlock();
  }

  const int max_idle;                       // fixed
  const std::chrono::seconds close_after;  // fixed; 0: idle connections wait for the next request
  const bool keep;                          // fixed: connections are kept in idle, not the share
  Clock* const clock;
  std::mutex mu;
  CURLSH* share = nullptr;  // guarded by mu until set, then fixed
  const CurlAPI* api = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  CURLM* idle = nullptr;   // guarded by mu
  std::uint64_t kept = 0;  // guarded by mu: counts the handles kept and taken back
  Clock::Timer idle_timer;  // guarded by mu
  std::atomic<int> sockets{0};  // counted with close_after only
};

namespace {

// Accepts exactly the pinned certificate, in place of chain verification.
int VerifyPin(X509_STORE_CTX* store, void* arg) {
  const auto* pin = static_cast<const std::string*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  unsigned char* der = nullptr;
  const int n = leaf == nullptr ? 0 : i2d_X509(leaf, &der);
  bool ok = false;
  if (n > 0) {
    const std::string got = HexEncode(Sha256Sum({der, static_cast<std::size_t>(n)}));
    ok = got.size() == pin->size() &&
         ConstantTimeEqual({reinterpret_cast<const std::uint8_t*>(got.data()), got.size()},
                           {reinterpret_cast<const std::uint8_t*>(pin->data()), pin->size()});
  }
  OPENSSL_free(der);
  if (!ok) X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return ok ? 1 : 0;
}

// Accepts what the caller's own check accepts, in place of chain verification.
int VerifyByCaller(X509_STORE_CTX* store, void* arg) {
  const auto* tls = static_cast<const TLSOptions*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  unsigned char* der = nullptr;
  const int n = leaf == nullptr ? 0 : i2d_X509(leaf, &der);
  const bool ok = n > 0 && tls->verify_cert({der, static_cast<std::size_t>(n)});
  OPENSSL_free(der);
  if (!ok) X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return ok ? 1 : 0;
}

CURLcode SetUpTLS(CURL*, void* sslctx, void* arg) {
  auto* ctx = static_cast<SSL_CTX*>(sslctx);
  const auto* tls = static_cast<const TLSOptions*>(arg);
  if (tls->min_version < TLSVersion::k12) {
    const int v = tls->min_version == TLSVersion::k10 ? TLS1_VERSION : TLS1_1_VERSION;
    if (SSL_CTX_set_min_proto_version(ctx, v) != 1) return CURLE_SSL_CIPHER;
  }
  if (!tls->cipher_list.empty() && SSL_CTX_set_cipher_list(ctx, tls->cipher_list.c_str()) != 1) {
    return CURLE_SSL_CIPHER;
  }
  if (tls->verify_cert) {
    SSL_CTX_set_cert_verify_callback(ctx, &VerifyByCaller, const_cast<TLSOptions*>(tls));
  } else if (!tls->pin_sha256.empty()) {
    SSL_CTX_set_cert_verify_callback(ctx, &VerifyPin, const_cast<std::string*>(&tls->pin_sha256));
  } else if (!tls->server_name.empty()) {
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    if (X509_VERIFY_PARAM_set1_host(param, tls->server_name.data(), tls->server_name.size()) != 1) {
      return CURLE_SSL_CERTPROBLEM;
    }
  }
  return CURLE_OK;
}

struct Transfer {
  Response resp;
  std::size_t limit;
  const Request* req = nullptr;
  bool follow = false;      // redirects are followed
  bool stopped = false;     // the stream callback ended the transfer
  bool head_given = false;  // the stream callback has the final head

  static std::size_t OnBody(char* data, std::size_t, std::size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    if (t->req->stream) {
      if (!t->head_given || !t->req->stream(t->resp, std::string_view(data, n))) {
        t->stopped = true;
        return 0;
      }
      return n;
    }
    const std::size_t room = t->limit - std::min(t->limit, t->resp.body.size());
    if (n > room) {
      t->resp.body.append(data, room);
      t->resp.truncated = true;
      return 0;  // ends the transfer: the rest is not wanted
    }
    t->resp.body.append(data, n);
    return n;
  }

  static std::size_t OnHeader(char* data, std::size_t, std::size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty() && t->req->stream) {
      // The end of a head: hand over the final answer's.
      const int st = t->resp.status;
      const bool followed = t->follow && st >= 300 && st < 400 && !t->resp.Header("Location").empty();
      if (st < 200 || followed) return n;
      if (t->resp.reason.empty()) t->resp.reason = StatusText(st);
      t->head_given = true;
      if (!t->req->stream(t->resp, {})) {
        t->stopped = true;
        return 0;
      }
      return n;
    }
    if (line.starts_with("HTTP/")) {
      // A new answer (after a redirect or a 100 Continue) replaces the last.
      t->resp.headers.clear();
      t->resp.reason.clear();
      t->resp.status = 0;
      const std::size_t sp = line.find(' ');
      if (sp != line.npos) {
        for (std::size_t i = sp + 1; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i) {
          t->resp.status = t->resp.status * 10 + (line[i] - '0');
        }
        const std::size_t sp2 = line.find(' ', sp + 1);
        if (sp2 != line.npos) t->resp.reason = std::string(line.substr(sp2 + 1));
      }
      return n;
    }
    const std::size_t colon = line.find(':');
    if (colon == line.npos) return n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->resp.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return n;
  }
};

// Frees what libcurl made, through the loaded library.
struct EasyFree {
  const CurlAPI* api;
  void operator()(CURL* p) const { api->easy_cleanup(p); }
};
struct MultiFree {
  const CurlAPI* api;
  void operator()(CURLM* p) const { (void)api->multi_cleanup(p); }
};
struct ListFree {
  const CurlAPI* api;
  void operator()(curl_slist* p) const { api->slist_free_all(p); }
};

}  // namespace

namespace {
// "Get", "Put": how Go names the operation in a request's error.
std::string Op(std::string_view method) {
  std::string s(method);
  for (std::size_t i = 1; i < s.size(); ++i) s[i] = ToLowerASCII(s[i]);
  return s;
}
}  // namespace

Error RequestError(const Request& req, const Error& cause) {
  return Error::Wrapping(fmt::format("{} \"{}\": {}", Op(req.method), req.url, cause.Text()), cause);
}

namespace {

// libcurl reads the address, the method and each header line as C strings:
// a NUL would end one early and leave the rest unsent, and a line end would
// start a header of its own. A request with either is refused whole.
std::optional<Error> unsendable(const Request& req) {
  const auto control = [](std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  };
  const auto breaks = [](std::string_view s) { return s.find_first_of(std::string_view("\0\r\n", 3)) != s.npos; };
  if (control(req.url)) return Error("invalid control character in URL");
  if (control(req.method)) return Error(fmt::format("invalid method {}", Quote(req.method)));
  for (const auto& [k, v] : req.headers) {
    if (control(k)) return Error(fmt::format("invalid header field name {}", Quote(k)));
    if (breaks(v)) return Error(fmt::format("invalid header field value for {}", Quote(k)));
  }
  return std::nullopt;
}

}  // namespace

Client::Client(ClientOptions opts) : opts_(std::move(opts)), shared_(std::make_shared<Shared>(opts_)) {}

Client::Client(ClientOptions opts, std::vector<std::string> child)
    : opts_(std::move(opts)), child_(std::move(child)), shared_(std::make_shared<Shared>(opts_)) {}

Client::~Client() = default;

const Client& LocalClient(std::chrono::milliseconds timeout) {
  static std::mutex mu;
  static std::map<std::chrono::milliseconds, std::unique_ptr<const Client>> clients;
  std::lock_guard lk(mu);
  auto& c = clients[timeout];
  if (!c) {
    c = std::make_unique<const Client>(ClientOptions{.timeout = timeout, .tls = {}, .https_only = false,
                                                     .max_redirects = 0, .proxy = Proxy::kNone, .connect_to = {}});
  }
  return *c;
}

Result<Response> Client::Get(const Context& ctx, const std::string& url, std::size_t body_limit) const {
  Request req;
  req.url = url;
  req.body_limit = body_limit;
  return Do(ctx, req);
}

Result<Response> Client::Do(const Context& ctx, const Request& req) const {
  if (auto bad = unsendable(req)) return Fail(RequestError(req, *bad));
  if (!child_.empty()) {
    if (req.timeout.count() == 0) return DoInChild(ctx, opts_, child_, req);
    ClientOptions own = opts_;
    own.timeout = req.timeout;
    return DoInChild(ctx, own, child_, req);
  }
  auto fail = [&](const Error& cause) { return Fail(RequestError(req, cause)); };
  if (auto err = ctx.Err()) return fail(*err);

  auto loaded = shared_->Get();
  if (!loaded) return fail(loaded.error());
  const CurlAPI& api = **loaded;
  const auto setopt = api.easy_setopt;
  std::unique_ptr<CURL, EasyFree> easy(api.easy_init(), EasyFree{&api});
  std::unique_ptr<CURLM, MultiFree> multi(shared_->TakeMulti(), MultiFree{&api});
  if (!easy || !multi) return fail(Error("libcurl could not start a request"));
  CURL* e = easy.get();
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  Transfer t{.resp = {}, .limit = req.body_limit, .req = &req, .follow = opts_.max_redirects > 0};

  setopt(e, CURLOPT_URL, req.url.c_str());
  setopt(e, CURLOPT_SHARE, shared_->share);
  setopt(e, CURLOPT_NOSIGNAL, 1L);
  setopt(e, CURLOPT_ERRORBUFFER, errbuf.data());
  setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  setopt(e, CURLOPT_WRITEDATA, &t);
  setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  setopt(e, CURLOPT_HEADERDATA, &t);
  const char* protocols = opts_.https_only ? "https" : "http,https";
  setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
  setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  if (opts_.max_redirects > 0) {
    setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(opts_.max_redirects));
  }
  if (opts_.proxy == Proxy::kNone) setopt(e, CURLOPT_PROXY, "");
  if (opts_.idle_timeout.count() > 0) setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(opts_.idle_timeout.count()));
  if (opts_.connect_timeout.count() > 0) {
    setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts_.connect_timeout.count()));
  }
  if (opts_.tcp_keepalive.count() > 0) {
    setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(opts_.tcp_keepalive.count()));
    setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(opts_.tcp_keepalive.count()));
  }
  if (shared_->close_after.count() > 0) {
    setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Shared::OpenSocket);
    setopt(e, CURLOPT_OPENSOCKETDATA, shared_.get());
    setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Shared::CloseSocket);
    setopt(e, CURLOPT_CLOSESOCKETDATA, shared_.get());
  }
  long sslVersion = CURL_SSLVERSION_TLSv1_2;
  switch (opts_.tls.min_version) {
    case TLSVersion::k10: sslVersion = CURL_SSLVERSION_TLSv1_0; break;
    case TLSVersion::k11: sslVersion = CURL_SSLVERSION_TLSv1_1; break;
    case TLSVersion::k12: sslVersion = CURL_SSLVERSION_TLSv1_2; break;
    case TLSVersion::k13: sslVersion = CURL_SSLVERSION_TLSv1_3; break;
  }
  setopt(e, CURLOPT_SSLVERSION, sslVersion);

  // The request's own limit (its own time-out, else the client's) or the
  // Context's deadline, whichever comes first.
  auto limit = req.timeout.count() > 0 ? req.timeout : opts_.timeout;
  bool contextsLimit = false;  // libcurl's time-out is the Context's deadline
  if (auto dl = ctx.Deadline()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*dl - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) return fail(ErrDeadlineExceeded);
    if (limit.count() == 0 || left < limit) {
      limit = left;
      contextsLimit = true;
    }
  }
  if (limit.count() > 0) setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));

  const TLSOptions& tls = opts_.tls;
  if (tls.verify_cert || !tls.pin_sha256.empty()) {
    // The certificate is checked in place of its chain, so no roots are
    // read: the system's, some 140 certificates, take tens of milliseconds to
    // load on every new connection.
    setopt(e, CURLOPT_CAINFO, nullptr);
    setopt(e, CURLOPT_CAPATH, nullptr);
  } else if (!tls.ca_pem.empty()) {
    curl_blob blob{const_cast<char*>(tls.ca_pem.data()), tls.ca_pem.size(), CURL_BLOB_NOCOPY};
    setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    setopt(e, CURLOPT_CAINFO, nullptr);
    setopt(e, CURLOPT_CAPATH, nullptr);
  }
  if (tls.verify_cert || !tls.pin_sha256.empty() || !tls.server_name.empty() ||
      tls.min_version < TLSVersion::k12 || !tls.cipher_list.empty()) {
    // The name is checked by OpenSSL against server_name, or not at all when
    // the certificate itself is pinned.
    if (tls.verify_cert || !tls.pin_sha256.empty() || !tls.server_name.empty()) {
      setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    setopt(e, CURLOPT_SSL_CTX_FUNCTION, &SetUpTLS);
    setopt(e, CURLOPT_SSL_CTX_DATA, const_cast<TLSOptions*>(&tls));
  }

  std::unique_ptr<curl_slist, ListFree> routes(nullptr, ListFree{&api});
  for (const std::string& r : opts_.connect_to) routes.reset(api.slist_append(routes.release(), r.c_str()));
  if (routes) setopt(e, CURLOPT_CONNECT_TO, routes.get());

  curl_slist* list = nullptr;
  bool typed = false;
  for (const auto& [k, v] : req.headers) {
    // libcurl takes "Name:" as "remove this header"; "Name;" sends it empty,
    // which some clouds expect on a first sign-in step.
    list = api.slist_append(list, (v.empty() ? k + ";" : k + ": " + v).c_str());
    typed = typed || EqualFoldASCII(k, "Content-Type");
  }
  if (req.method == "GET") {
    setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT") {
    setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    setopt(e, CURLOPT_POSTFIELDS, req.body.data());
    // libcurl would otherwise add a form content type and wait for
    // "100 Continue" on large bodies.
    if (!typed) list = api.slist_append(list, "Content-Type:");
    list = api.slist_append(list, "Expect:");
  }
  std::unique_ptr<curl_slist, ListFree> headers(list, ListFree{&api});
  if (list != nullptr) setopt(e, CURLOPT_HTTPHEADER, list);

  const auto began = std::chrono::steady_clock::now();
  api.multi_add_handle(multi.get(), e);
  int running = 1;
  CURLMcode mc = CURLM_OK;
  while (running > 0) {
    mc = api.multi_perform(multi.get(), &running);
    if (mc != CURLM_OK || running == 0) break;
    curl_waitfd done{ctx.DoneFd(), CURL_WAIT_POLLIN, 0};
    mc = api.multi_poll(multi.get(), &done, 1, 1000, nullptr);
    if (mc != CURLM_OK) break;
    if (ctx.Done()) break;
  }
  CURLcode code = CURLE_OK;
  int left = 0;
  while (CURLMsg* m = api.multi_info_read(multi.get(), &left)) {
    if (m->msg == CURLMSG_DONE) code = m->data.result;
  }
  api.multi_remove_handle(multi.get(), e);
  shared_->GiveMulti(multi.release());

  if (auto err = ctx.Err()) return fail(*err);
  if (mc != CURLM_OK) return fail(Error(api.multi_strerror(mc)));
  if (running > 0) return fail(Error("request did not finish"));
  if (code == CURLE_WRITE_ERROR && (t.resp.truncated || t.stopped)) code = CURLE_OK;
  // libcurl may see the deadline pass a moment before the Context does; a
  // connect time-out long before it is the client's own.
  if (code == CURLE_OPERATION_TIMEDOUT) {
    const bool deadline = contextsLimit && std::chrono::steady_clock::now() - began >= limit - kDeadlineSlack;
    return fail(deadline ? ErrDeadlineExceeded : ErrTimeout);
  }
  if (code != CURLE_OK) return fail(Error(errbuf[0] != '\0' ? errbuf.data() : api.easy_strerror(code)));

  long status = 0;
  api.easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  t.resp.status = static_cast<int>(status);
  if (t.resp.reason.empty()) t.resp.reason = StatusText(t.resp.status);
  return std::move(t.resp);
}

}  // namespace platform::http
