/*
 * Signs in to the Blink cloud as its phone app does, then makes authorized JSON calls to it. Login
 * keeps cookies, a form token and a PKCE verifier between its steps, so one object must run
 * SignIn, then Verify if SignIn returns true, then Finish. Finish trades the authorization code
 * for tokens and returns a Client. There call() goes through raw(), which gets its token from
 * accessToken(), which refreshes one that is near its end. mu_ guards the tokens and is held
 * briefly; refreshing_ spans a whole refresh, so that tasks needing a token share one.
 */
#include "internal/drivers/blink/client.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/driver/uuid.h"
#include "internal/ui/render.h"
#include "platform/file.h"
#include "platform/hash.h"
#include "platform/http/client.h"
#include "platform/http/roots.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/random.h"
#include "platform/strings.h"

namespace brivanta::drivers::blink {

namespace {

namespace pj = platform::json;
using platform::Context;
using platform::Error;
using platform::Fail;
using platform::Result;
using namespace std::chrono_literals;

constexpr auto kDefaultLimit = 30s;
// Used twice: a token with this much life or less left counts as stale, and no token is recorded
// with a shorter life than this.
constexpr auto kFreshMargin = 60s;
constexpr std::size_t kPageLimit = 1u << 20;
constexpr std::size_t kSmallLimit = 64u << 10;
constexpr int kMostRedirects = 10;

// A variable that is set but empty counts as unset, so it can't blank out a default.
std::string envOr(const char* name, std::string def) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : def;
}

// Turns standard base64 into the URL-safe alphabet without padding. 32 bytes encode to 44
// characters, the last of them "=", so 43 remain.
std::string urlSafe(std::string b64) {
  for (char& c : b64) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  b64.erase(std::find(b64.begin(), b64.end(), '='), b64.end());
  return b64;
}

// "https://host:port" of an address.
std::string originOf(std::string_view url) {
  // Gives an empty string when there is no scheme. Path, query and fragment are cut off, while a
  // port stays.
  const std::size_t s = url.find("://");
  if (s == std::string_view::npos) return {};
  const std::size_t end = url.find_first_of("/?#", s + 3);
  return std::string(url.substr(0, end));
}

// The port is part of the result, so two servers on one host get separate cookie jars.
std::string hostOf(std::string_view url) {
  std::string o = originOf(url);
  const std::size_t s = o.find("://");
  return s == std::string::npos ? std::string{} : o.substr(s + 3);
}

// The HTTP client's error without its `Method "url": ` prefix.
Error transport(const Error& err, std::string_view op) {
  // Cuts up to the first quote, colon and space, and only if an opening quote stands before it:
  // `Get "...": timeout` under "token" becomes "blink: token: timeout". This keeps the address,
  // whose query may be long, out of the text; the original error stays wrapped inside.
  std::string_view text = err.Text();
  if (const std::size_t q = text.find("\": "); q != std::string_view::npos && text.find(" \"") < q) {
    text = text.substr(q + 3);
  }
  return Error::Wrapping(fmt::format("blink: {}: {}", op, text), err);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}



// Zero, surrogates and values above 0x10FFFF become U+FFFD, so the output stays valid UTF-8. For
// example 0xE9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void appendUTF8(std::string& out, std::uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool redirect(int status) { return status >= 300 && status <= 399; }

// Ignores case, as a URL's scheme may be written either way.
bool secure(std::string_view url) { return platform::HasPrefixFoldASCII(url, "https://"); }

// Whether a Set-Cookie's attributes (lower-cased, from the first ";") hold
// a flag such as "secure".
bool hasAttribute(std::string_view attrs, std::string_view flag) {
  // Compares whole trimmed attributes, so "path=/secure" doesn't pass for "secure". The text
  // starts with ";", which makes the first piece empty and harmless.
  while (!attrs.empty()) {
    const std::size_t semi = attrs.find(';');
    const std::string a = platform::TrimSpace(attrs.substr(0, semi));
    if (a == flag) return true;
    attrs = semi == std::string_view::npos ? std::string_view{} : attrs.substr(semi + 1);
  }
  return false;
}

// Borrows the given client's options, not the client itself, because redirects must be off here
// whatever the caller uses elsewhere. A missing time limit or root list is filled in.
std::unique_ptr<platform::http::Client> browserClient(const Endpoints& e,
                                                      const std::shared_ptr<const platform::http::Client>& given) {
  platform::http::ClientOptions o;
  if (given) o = given->Options();
  if (o.timeout <= std::chrono::milliseconds::zero()) o.timeout = kDefaultLimit;
  if (o.tls.ca_pem.empty()) o.tls.ca_pem = e.RootsPEM;
  // Redirects are followed here, one hop at a time, so that each hop's
  // cookies are kept.
  o.max_redirects = 0;
  return std::make_unique<platform::http::Client>(std::move(o));
}

}  // namespace

// A "%" without two hex digits after it is copied as it stands. "a%2Bb+c" gives "a+b c" for a
// query and "a+b+c" otherwise; the decoded "+" isn't looked at again.
std::string unescapeURL(std::string_view s, bool query) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (query && s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The first pair with the key wins. A missing key, a key without "=" and an empty value all give
// an empty string, so callers can't tell them apart.
std::string queryValue(std::string_view url, std::string_view key) {
  const std::size_t q = url.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = url.substr(q + 1);
  // The fragment is cut before the split, or it would end up in the last value.
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    // Keys are compared after decoding, so an escaped spelling of the key matches too.
    if (unescapeURL(pair.substr(0, eq), true) == key) {
      return eq == std::string_view::npos ? std::string{} : unescapeURL(pair.substr(eq + 1), true);
    }
  }
  return {};
}

// Sentinels, so that a caller can tell a refusal, which needs the user, from a failure that may
// pass.
const Error ErrRefused = Error::Sentinel("blink: the sign-in was refused");
const Error ErrCodeRefused = Error::Sentinel("blink: the verification code wasn't accepted");

// An address without the placeholder is returned unchanged, so an override may name one fixed
// host. The 6 is the length of "{tier}".
std::string Endpoints::TierHost(std::string_view tier) const {
  std::string out = REST;
  if (const std::size_t at = out.find("{tier}"); at != std::string::npos) out.replace(at, 6, tier);
  return out;
}

// Sent both when the authorization starts and when its code is traded in; OAuth requires the two
// to be equal.
std::string Endpoints::RedirectURI() const { return "immedia-blink://applinks." + AppLinks + "/signin/callback"; }

Endpoints EndpointsFromEnvironment() {
  Endpoints e;
  e.SignIn = envOr("BRIVANTA_BLINK_SIGNIN_URL", e.SignIn);
  e.REST = envOr("BRIVANTA_BLINK_REST_URL", e.REST);
  e.AppLinks = envOr("BRIVANTA_BLINK_APPLINKS", e.AppLinks);
  e.RootsPEM = platform::http::TrustedRoots("BRIVANTA_BLINK_ROOTS", envOr("BRIVANTA_BLINK_ROOTS", ""));
  return e;
}

Error statusError(int code, std::string op) {
  // The text is made before op is moved into the attached value, from which callers can read the
  // code without parsing the text.
  std::string text = fmt::format("blink: {}: HTTP {}", op, code);
  return Error::WithValue(std::move(text), StatusError{code, std::move(op)});
}

Result<std::string> NewHardwareID() { return driver::RandomUUID(driver::Letters::kUpper); }

// The S256 challenge hashes the verifier's text, not the 32 random bytes it was made from.
std::string challengeOf(std::string_view verifier) {
  const auto sum =
      platform::Sha256Sum(std::span(reinterpret_cast<const std::uint8_t*>(verifier.data()), verifier.size()));
  return urlSafe(pj::Base64(sum));
}

// Only the challenge goes out at the start; the verifier is shown when the code is exchanged,
// which ties the two requests together.
Result<PKCE> pkce() {
  std::uint8_t b[32];
  if (auto r = platform::SecureRandom(b); !r) return Fail(r.error());
  PKCE p;
  p.Verifier = urlSafe(pj::Base64(b));
  p.Challenge = challengeOf(p.Verifier);
  p.Method = "S256";
  return p;
}

// Decodes numeric references and the six names below in one pass; anything else keeps its "&" and
// passes through as written.
std::string unescapeHTML(std::string_view s) {
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"quot", "\""}, {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"apos", "'"}, {"nbsp", "\u00a0"}};
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    const std::size_t semi = s.find(';', i + 1);
    // With no ";" within 12 characters the "&" is taken as plain text, which also bounds the
    // digits read below.
    if (semi == std::string_view::npos || semi - i > 12) {
      out += '&';
      continue;
    }
    const std::string_view name = s.substr(i + 1, semi - i - 1);
    bool done = false;
    if (name.size() >= 2 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      bool ok = !digits.empty();
      for (char c : digits) {
        const int d = hex ? hexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (d < 0) {
          ok = false;
          break;
        }
        // Capped at 0x110000, so long digit strings can't wrap round to a valid character;
        // appendUTF8 turns the capped value into U+FFFD.
        cp = std::min<std::uint32_t>(cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d), 0x110000);
      }
      if (ok) {
        appendUTF8(out, cp);
        done = true;
      }
    } else {
      for (const auto& [n, v] : kNamed) {
        if (name == n) {
          out += v;
          done = true;
          break;
        }
      }
    }
    if (done) {
      // Jumps past the reference, so decoded text isn't decoded again: "&amp;lt;" gives "&lt;" and
      // not "<".
      i = semi;
    } else {
      out += '&';
    }
  }
  return out;
}

// Walks the page's script tags until it meets the one with the oauth-args id, then reads the token
// from the JSON inside it.
Result<std::string> csrfFromPage(std::string_view page) {
  std::size_t from = 0;
  while (true) {
    const std::size_t open = page.find("<script", from);
    if (open == std::string_view::npos) return Fail(Error("blink: no sign-in form on Blink's page"));
    // Moves past "<script" (7 characters), so every round advances and the loop ends.
    from = open + 7;
    const std::size_t gt = page.find('>', from);
    if (gt == std::string_view::npos) return Fail(Error("blink: no sign-in form on Blink's page"));
    if (page.substr(from, gt - from).find("id=\"oauth-args\"") == std::string_view::npos) continue;
    const std::size_t close = page.find("</script>", gt + 1);
    if (close == std::string_view::npos) continue;
    // The JSON stands HTML-escaped in the page, with its quotes as references, so it is unescaped
    // before it is parsed.
    const std::string args = unescapeHTML(page.substr(gt + 1, close - gt - 1));
    std::string csrf;
    if (auto r = pj::DecodeText(args, {{"csrf-token", &csrf}}, {.fold = pj::Fold::kExact}); !r || csrf.empty()) {
      return Fail(Error("blink: no sign-in token on Blink's page"));
    }
    return csrf;
  }
}

// Pairs come out in key order, as the map is sorted. Also builds the query of the authorize
// address.
std::string encodeForm(const std::map<std::string, std::string>& form) {
  std::string out;
  for (const auto& [k, v] : form) {
    if (!out.empty()) out += '&';
    out += ui::queryEscape(k) + "=" + ui::queryEscape(v);
  }
  return out;
}

// ---- Login ----

struct Login::Form {
  std::map<std::string, std::string> fields;
};

// browserClient reads e_, so e_ must be declared ahead of http_ in the class.
Login::Login(Endpoints e, std::shared_ptr<const platform::http::Client> http, std::string hardwareID)
    : HardwareID(std::move(hardwareID)), e_(std::move(e)), http_(browserClient(e_, http)) {}

Login::~Login() = default;

// Files a response's cookies under the host and port that sent them; cookiesFor gives them back to
// that same place.
void Login::keepCookies(const std::string& url, const platform::http::Response& r) {
  const bool overTLS = secure(url);
  auto& jar = jar_[hostOf(url)];
  for (const auto& [name, value] : r.headers) {
    if (!platform::EqualFoldASCII(name, "Set-Cookie")) continue;
    const std::string_view v = value;
    const std::string_view pair = v.substr(0, v.find(';'));
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    const std::string n(platform::TrimSpace(pair.substr(0, eq)));
    const std::string val(platform::TrimSpace(pair.substr(eq + 1)));
    // Lower-cased because attribute names may come in any case; the name and value above keep
    // theirs.
    std::string attrs(v.substr(pair.size()));
    std::ranges::transform(attrs, attrs.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool flaggedSecure = hasAttribute(attrs, "secure");
    // A Secure cookie that came over plain HTTP can't be trusted to be the
    // service's: it is not kept.
    if (flaggedSecure && !overTLS) continue;
    // A zero or negative age is the server's way to delete a cookie.
    if (attrs.find("max-age=0") != std::string::npos || attrs.find("max-age=-") != std::string::npos) {
      jar.erase(n);
    } else if (jar.size() < 64 || jar.contains(n)) {
      jar[n] = cookie{val.substr(0, 4096), overTLS || flaggedSecure};
    }
  }
}

std::string Login::cookiesFor(const std::string& url) const {
  const auto it = jar_.find(hostOf(url));
  if (it == jar_.end()) return {};
  const bool overTLS = secure(url);
  std::string out;
  for (const auto& [n, c] : it->second) {
    // A cookie received over HTTPS isn't sent over plain HTTP, even if it had no Secure flag.
    if (c.tls && !overTLS) continue;
    if (!out.empty()) out += "; ";
    out += n + "=" + c.value;
  }
  return out;
}

// Sends one request with a browser's headers and the jar's cookies. With follow set it goes
// through redirects itself; without it the caller gets the first response and can read its
// Location.
Result<platform::http::Response> Login::browser(const Context& ctx, bool follow, std::string method,
                                                std::string url, const Form* form, bool referrer,
                                                std::size_t limit) {
  platform::http::Request req{.method = std::move(method), .url = std::move(url), .body_limit = limit};
  req.headers = {{"User-Agent", std::string(kBrowserAgent)}, {"Accept-Language", "en-US,en;q=0.9"}};
  if (form) {
    req.body = encodeForm(form->fields);
    req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    req.headers.emplace_back("Origin", originOf(e_.SignIn));
    req.headers.emplace_back("Accept", "*/*");
  } else {
    req.headers.emplace_back("Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
  }
  if (referrer) req.headers.emplace_back("Referer", e_.SignIn + "/oauth/v2/signin");
  for (int hop = 0;; ++hop) {
    // A copy for each hop, so the Cookie header is worked out anew for the current host and not
    // added to the last hop's.
    platform::http::Request sent = req;
    if (const std::string c = cookiesFor(sent.url); !c.empty()) sent.headers.emplace_back("Cookie", c);
    auto r = http_->Do(ctx, sent);
    if (!r) return Fail(transport(r.error(), "sign-in"));
    // Before the redirect is looked at, since the session cookie often arrives on the redirect
    // itself.
    keepCookies(sent.url, *r);
    // After 10 redirects the eleventh response is returned as it is, even if it redirects again.
    if (!follow || !redirect(r->status) || hop >= kMostRedirects) return r;
    std::string loc = r->Header("Location");
    if (loc.empty()) return r;
    if (loc.starts_with("/") && !loc.starts_with("//")) {
      loc = originOf(req.url) + loc;
    } else if (platform::HasPrefixFoldASCII(loc, "http://")) {
      // The sign-in's session and password travel over HTTPS only.
      return Fail(Error("blink: sign-in: Blink's sign-in sent it to plain HTTP"));
    } else if (!platform::HasPrefixFoldASCII(loc, "https://")) {
      // Another scheme, such as the app's own callback address, can't be fetched, so the response
      // goes back to the caller.
      return r;
    }
    req.url = std::move(loc);
    // Only 307 and 308 ask for the same method and body again; after the others the next hop is a
    // GET without the form.
    if (r->status != 307 && r->status != 308) {
      req.method = "GET";
      req.body.clear();
      std::erase_if(req.headers, [](const auto& h) { return platform::EqualFoldASCII(h.first, "Content-Type"); });
    }
  }
}

// Returns true when the service wants a verification code before Finish, and false when the
// password was enough. The authorize request has to come first: its cookies tie the sign-in page
// and the form to this authorization.
Result<bool> Login::SignIn(const Context& ctx, std::string_view email, std::string_view password) {
  auto p = pkce();
  if (!p) return Fail(p.error());
  // Kept for Finish, which must present the verifier belonging to the challenge sent here.
  verifier_ = p->Verifier;
  const std::map<std::string, std::string> q = {
      {"app_brand", "blink"},
      {"app_version", "50.1"},
      {"client_id", "ios"},
      {"code_challenge", p->Challenge},
      {"code_challenge_method", p->Method},
      {"device_brand", "Apple"},
      {"device_model", "iPhone16,1"},
      {"device_os_version", "26.1"},
      {"hardware_id", HardwareID},
      {"redirect_uri", e_.RedirectURI()},
      {"response_type", "code"},
      {"scope", "client"},
  };
  auto start = browser(ctx, true, "GET", e_.SignIn + "/oauth/v2/authorize?" + encodeForm(q), nullptr, false, 0);
  if (!start) return Fail(start.error());
  if (start->status != 200) return Fail(statusError(start->status, "sign-in start"));

  auto page = browser(ctx, true, "GET", e_.SignIn + "/oauth/v2/signin", nullptr, false, kPageLimit);
  if (!page) return Fail(page.error());
  if (page->status != 200) return Fail(statusError(page->status, "sign-in page"));
  auto csrf = csrfFromPage(page->body);
  if (!csrf) return Fail(csrf.error());
  csrf_ = *csrf;

  const Form form{{{"username", std::string(email)}, {"password", std::string(password)}, {"csrf-token", csrf_}}};
  // Not followed, because the status itself is the answer: 412 asks for a code and a redirect
  // means success.
  auto r = browser(ctx, false, "POST", e_.SignIn + "/oauth/v2/signin", &form, true, kSmallLimit);
  if (!r) return Fail(r.error());
  if (r->status == 412) return true;
  // A 202 counts as a request for a code only if its body holds at least one of the three fields;
  // otherwise it is reported as an unexpected status.
  if (r->status == 202) {
    pj::OrderedJson state, methods, next;
    if (auto d = pj::DecodeText(r->body, {{"tsv_state", &state}, {"tsv_methods", &methods}, {"next_time_in_secs", &next}},
                                {.fold = pj::Fold::kExact});
        d && (!state.is_null() || !methods.is_null() || !next.is_null())) {
      return true;
    }
    return Fail(statusError(202, "sign-in"));
  }
  if (redirect(r->status)) return false;
  if (r->status == 400 || r->status == 401 || r->status == 403) return Fail(ErrRefused);
  return Fail(statusError(r->status, "sign-in"));
}

// Needs the csrf_ and cookies left by SignIn. A 5xx is reported as the service's failure, so the
// user isn't told that a good code was wrong; every other answer but a completed 201 counts as a
// refused code.
Result<void> Login::Verify(const Context& ctx, std::string_view code) {
  const Form form{{{"2fa_code", std::string(code)}, {"csrf-token", csrf_}, {"remember_me", "false"}}};
  auto r = browser(ctx, false, "POST", e_.SignIn + "/oauth/v2/2fa/verify", &form, true, kSmallLimit);
  if (!r) return Fail(r.error());
  if (r->status == 201) {
    std::string status;
    if (auto d = pj::DecodeText(r->body, {{"status", &status}}, {.fold = pj::Fold::kExact});
        d && status == "auth-completed") {
      return {};
    }
  }
  if (r->status >= 500 && r->status <= 599) return Fail(statusError(r->status, "verification"));
  return Fail(ErrCodeRefused);
}

// Asks for the authorization again with the session now signed in. The redirect isn't followed: it
// leads to the app's callback address, and its "code" parameter is all that is needed.
Result<std::shared_ptr<Client>> Login::Finish(const Context& ctx, std::shared_ptr<const platform::http::Client> http,
                                              platform::Clock* clock) {
  auto r = browser(ctx, false, "GET", e_.SignIn + "/oauth/v2/authorize", nullptr, true, kSmallLimit);
  if (!r) return Fail(r.error());
  const std::string code = queryValue(r->Header("Location"), "code");
  if (!redirect(r->status) || code.empty()) {
    return Fail(Error(fmt::format("blink: no authorization from Blink (HTTP {})", r->status)));
  }
  auto c = std::make_shared<Client>(e_, clock);
  c->HTTP = std::move(http);
  c->HardwareID = HardwareID;
  if (auto t = c->token(ctx, {{"app_brand", "blink"},
                              {"client_id", "ios"},
                              {"code", code},
                              {"code_verifier", verifier_},
                              {"grant_type", "authorization_code"},
                              {"hardware_id", HardwareID},
                              {"redirect_uri", e_.RedirectURI()},
                              {"scope", "client"}});
      !t) {
    return Fail(t.error());
  }
  // Needs the access token just obtained, so it can't run before the exchange.
  if (auto t = c->tier(ctx); !t) return Fail(t.error());
  return c;
}

// ---- Client ----

Client::Client(Endpoints e, platform::Clock* clock)
    : e_(std::move(e)), clock_(clock ? clock : &platform::SystemClock()) {}

std::string Client::Refresh() const {
  std::lock_guard lock(mu_);
  return refresh_;
}

void Client::SetRefresh(std::string r) {
  std::lock_guard lock(mu_);
  refresh_ = std::move(r);
}

// The fallback client is made at first use and then kept. Locks mu_ when HTTP is null, so it must
// not be called with mu_ held.
const platform::http::Client& Client::http() const {
  if (HTTP) return *HTTP;
  std::lock_guard lock(mu_);
  if (!own_) {
    own_ = std::make_shared<const platform::http::Client>(
        platform::http::ClientOptions{.timeout = kDefaultLimit, .tls = {.ca_pem = e_.RootsPEM}});
  }
  return *own_;
}

// Serves both the first code exchange and later refreshes; they differ only in the form.
Result<void> Client::token(const Context& ctx, const std::map<std::string, std::string>& form) {
  platform::http::Request req{.method = "POST", .url = e_.SignIn + "/oauth/token", .body_limit = kSmallLimit};
  req.headers = {{"User-Agent", std::string(kTokenAgent)},
                 {"Content-Type", "application/x-www-form-urlencoded"},
                 {"Accept", "*/*"}};
  req.body = encodeForm(form);
  auto r = http().Do(ctx, req);
  if (!r) return Fail(transport(r.error(), "token"));
  if (r->status == 400 || r->status == 401 || r->status == 403) return Fail(ErrRefused);
  if (r->status != 200) return Fail(statusError(r->status, "token"));
  auto t = decodeToken(r->body);
  if (!t) return Fail(t.error());
  std::string rotated;
  {
    std::lock_guard lock(mu_);
    access_ = t->Access;
    // The reported life is bounded to 0 to 10 years before it is added to the clock, then raised
    // to at least 60 seconds. A token of 3600 seconds counts as fresh for the first 3540.
    const auto life = std::max<std::chrono::seconds>(
        std::chrono::seconds(std::clamp<std::int64_t>(t->ExpiresIn, 0, std::int64_t{10} * 365 * 86400)),
        kFreshMargin);
    expires_ = clock_->Now() + life;
    // A reply may leave out the refresh token, in which case the old one stays in use.
    if (!t->Refresh.empty() && t->Refresh != refresh_) {
      refresh_ = t->Refresh;
      rotated = t->Refresh;
    }
  }
  // Called after mu_ is released, so the callback may use Refresh(), and only when the token
  // changed. During a refresh refreshing_ is still held, so it must not start another one.
  if (!rotated.empty() && Saved) Saved(rotated);
  return {};
}

Result<void> Client::tier(const Context& ctx) {
  // The account's tier isn't known yet, so the question goes to the "prod" host.
  auto body = call(ctx, "GET", e_.TierHost("prod") + "/api/v1/users/tier_info", "tier");
  if (!body) return Fail(body.error());
  auto t = decodeTier(*body);
  if (!t) return Fail(t.error());
  Tier = t->Tier;
  AccountID = t->AccountID;
  return {};
}

bool Client::fresh() {
  std::lock_guard lock(mu_);
  return !access_.empty() && expires_ - clock_->Now() > kFreshMargin;
}

Result<std::string> Client::accessToken(const Context& ctx) {
  if (!fresh()) {
    std::lock_guard lock(refreshing_);
    // Checked again under refreshing_: a task that waited here usually finds the token another
    // task has just fetched, and need not spend the refresh token once more.
    if (!fresh()) {
      if (auto r = refresh(ctx); !r) return Fail(r.error());
    }
  }
  std::lock_guard lock(mu_);
  return access_;
}

// The caller holds refreshing_. Without a refresh token it reports a refusal and sends nothing.
Result<void> Client::refresh(const Context& ctx) {
  const std::string r = Refresh();
  if (r.empty()) return Fail(ErrRefused);
  return token(ctx, {{"grant_type", "refresh_token"},
                     {"refresh_token", r},
                     {"client_id", "ios"},
                     {"scope", "client"},
                     {"hardware_id", HardwareID}});
}

// Refreshes even if the current token still looks fresh.
Result<void> Client::RefreshNow(const Context& ctx) {
  std::lock_guard lock(refreshing_);
  return refresh(ctx);
}

Result<std::string> Client::raw(const Context& ctx, std::string_view method, const std::string& url,
                                std::string_view op, const std::string& body, std::size_t limit) {
  for (int attempt = 0;; ++attempt) {
    auto tok = accessToken(ctx);
    if (!tok) return Fail(tok.error());
    platform::http::Request req{.method = std::string(method), .url = url, .body = body, .body_limit = limit};
    req.headers = {{"Authorization", "Bearer " + *tok},
                   {"User-Agent", std::string(kRESTAgent)},
                   {"Content-Type", "application/json"}};
    auto r = http().Do(ctx, req);
    if (!r) return Fail(transport(r.error(), op));
    // The first 401 drops the token and tries once more, which makes accessToken fetch a new one;
    // a second 401 is returned as an error.
    if (r->status == 401 && attempt == 0) {
      std::lock_guard lock(mu_);
      // Cleared only if it is still the token that failed, since another task may have stored a
      // newer one meanwhile.
      if (access_ == *tok) access_.clear();
      continue;
    }
    if (r->status < 200 || r->status > 299) return Fail(statusError(r->status, std::string(op)));
    return std::move(r->body);
  }
}

Result<std::string> Client::call(const Context& ctx, std::string_view method, const std::string& url,
                                 std::string_view op, const std::string& body) {
  auto r = raw(ctx, method, url, op, body, kPageLimit);
  if (!r) return Fail(r.error());
  // Only checks that the body is JSON. A blank body passes as null, but the caller still gets the
  // text as it was received.
  if (auto p = pj::Parse(platform::TrimSpace(*r).empty() ? std::string_view("null") : std::string_view(*r)); !p) {
    return Fail(Error::Wrapping(fmt::format("blink: {}: {}", op, p.error().Text()), p.error()));
  }
  return r;
}

}  // namespace brivanta::drivers::blink
