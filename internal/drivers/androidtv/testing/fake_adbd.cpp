#include "internal/drivers/androidtv/testing/fake_adbd.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>

#include "internal/drivers/androidtv/adb.h"
#include "platform/json.h"

namespace brivanta::drivers::androidtv::testing {

using platform::Context;
using platform::Result;
namespace adbp = androidtv::adb;

namespace {

const Context kBg = Context::Background();

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A command's words as sh reads them: blanks split, single quotes hold
// anything ('\'' being a quote inside).
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  bool in = false, quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted) {
      if (c == '\'') {
        quoted = false;
      } else {
        cur.push_back(c);
      }
    } else if (c == '\'') {
      quoted = in = true;
    } else if (c == '\\' && i + 1 < s.size()) {
      cur.push_back(s[++i]);
      in = true;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (in) out.push_back(cur);
      cur.clear();
      in = false;
    } else {
      cur.push_back(c);
      in = true;
    }
  }
  if (in) out.push_back(cur);
  return out;
}

// The commands of an " && " chain; an "&&" inside quotes is text.
std::vector<std::string> chain(const std::string& s) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!quoted && s[i] == '\\' && i + 1 < s.size()) {
      out.back() += s.substr(i, 2);
      ++i;
      continue;
    }
    if (s[i] == '\'') quoted = !quoted;
    if (!quoted && s.compare(i, 4, " && ") == 0) {
      out.emplace_back();
      i += 3;
      continue;
    }
    out.back().push_back(s[i]);
  }
  return out;
}

std::string option(const std::vector<std::string>& w, const std::string& flag) {
  for (std::size_t i = 0; i + 1 < w.size(); ++i) {
    if (w[i] == flag) return w[i + 1];
  }
  return {};
}

// One simple command on the TV.
std::pair<std::string, int> runOne(FakeTV& tv, const std::string& cmd) {
  for (const std::string& f : tv.Failing) {
    if (cmd.starts_with(f)) return {"Error: not allowed", 1};
  }
  const std::vector<std::string> w = words(cmd);
  if (w.empty()) return {"", 0};
  if (w[0] == "getprop" && w.size() == 2) {
    auto it = tv.Props.find(w[1]);
    return {it == tv.Props.end() ? "" : it->second + "\n", 0};
  }
  if (w[0] == "settings" && w.size() >= 4) {
    auto& ns = w[2] == "secure" ? tv.Secure : tv.Global;
    if (w[1] == "get") {
      auto it = ns.find(w[3]);
      return {(it == ns.end() ? std::string("null") : it->second) + "\n", 0};
    }
    if (w[1] == "put" && w.size() == 5) {
      ns[w[3]] = w[4];
      return {"", 0};
    }
    if (w[1] == "delete") {
      const bool had = ns.erase(w[3]) > 0;
      return {"Deleted " + std::to_string(had ? 1 : 0) + " rows\n", 0};
    }
  }
  if (w[0] == "pm" && w.size() >= 3 && w[1] == "list" && w[2] == "packages") {
    std::string out;
    const bool files = std::find(w.begin(), w.end(), "-f") != w.end();
    const bool disabled = std::find(w.begin(), w.end(), "-d") != w.end();
    for (const auto& [name, file] : tv.Packages) {
      if (disabled && !tv.Disabled.contains(name)) continue;
      out += "package:" + (files ? file + "=" : std::string()) + name + "\n";
    }
    return {out, 0};
  }
  if (w[0] == "pm" && (w[1] == "disable-user" || w[1] == "enable")) {
    const std::string& pkg = w.back();
    if (!tv.Packages.contains(pkg)) return {"Error: Unknown package: " + pkg + "\n", 1};
    if (w[1] == "enable") {
      tv.Disabled.erase(pkg);
      return {"Package " + pkg + " new state: enabled\n", 0};
    }
    tv.Disabled.insert(pkg);
    return {"Package " + pkg + " new state: disabled-user\n", 0};
  }
  if (w[0] == "cmd" && w.size() >= 3 && w[1] == "package") {
    if (w[2] == "resolve-activity") {
      const std::string pkg = option(w, "-p");
      std::string home = tv.Home;
      if (!pkg.empty()) {
        auto it = tv.HomeOf.find(pkg);
        home = it == tv.HomeOf.end() || tv.Disabled.contains(pkg) ? "" : it->second;
      }
      if (home.empty()) return {"No activity found\n", 0};
      return {"priority=0 preferredOrder=0 match=0x108000 specificIndex=-1 isDefault=true\n" + home + "\n", 0};
    }
    if (w[2] == "set-home-activity" && w.size() == 4) {
      tv.Home = w[3];
      return {"Success: default home activity set to: ComponentInfo{" + w[3] + "}\n", 0};
    }
    if (w[2] == "query-services") {
      std::string out;
      for (const std::string& c : tv.Services[option(w, "-a")]) out += c + "\n";
      return {out, 0};
    }
  }
  if (w[0] == "cmd" && w.size() == 4 && w[1] == "notification") {
    if (w[2] == "allow_listener") tv.Listeners.insert(w[3]);
    if (w[2] == "disallow_listener") tv.Listeners.erase(w[3]);
    return {"", 0};
  }
  if (w[0] == "am" && w.size() >= 2 && w[1] == "start") return {"Starting: Intent { " + cmd.substr(9) + " }\n", 0};
  return {"/system/bin/sh: " + w[0] + ": inaccessible or not found\n", 127};
}

std::span<const std::uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The RSA key of a public-key text, once its record checks out: 64 words,
// n0inv * N = -1 mod 2^32, rr = 2^4096 mod N.
EVP_PKEY* keyOfText(const std::string& text) {
  auto rec = platform::json::FromBase64(text.substr(0, text.find(' ')));
  if (!rec || rec->size() != 524 || le32(rec->data()) != 64) return nullptr;
  const std::uint8_t* r = rec->data();
  std::vector<std::uint8_t> nBE(r + 8, r + 8 + 256), rrBE(r + 264, r + 264 + 256);
  std::reverse(nBE.begin(), nBE.end());
  std::reverse(rrBE.begin(), rrBE.end());
  if (static_cast<std::uint32_t>(le32(r + 4) * le32(r + 8)) != 0xFFFFFFFFu) return nullptr;
  BIGNUM* n = BN_bin2bn(nBE.data(), 256, nullptr);
  BIGNUM* rr = BN_bin2bn(rrBE.data(), 256, nullptr);
  BIGNUM* want = BN_new();
  BIGNUM* e = BN_new();
  BN_CTX* bc = BN_CTX_new();
  BN_set_bit(want, 4096);
  BN_mod(want, want, n, bc);
  BN_set_word(e, le32(r + 520));
  EVP_PKEY* key = nullptr;
  if (BN_cmp(want, rr) == 0) {
    OSSL_PARAM_BLD* b = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(b);
    EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    if (EVP_PKEY_fromdata_init(pc) == 1) (void)EVP_PKEY_fromdata(pc, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(pc);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(b);
  }
  BN_CTX_free(bc);
  BN_free(e);
  BN_free(want);
  BN_free(rr);
  BN_free(n);
  return key;
}

}  // namespace

FakeTV FakeTV::Projector() {
  FakeTV tv;
  tv.Props = {{"ro.serialno", "XK42: 7"},
              {"ro.product.model", "EF-21"},
              {"ro.product.manufacturer", "Epson"},
              {"ro.build.version.release", "12"}};
  tv.Global = {{"window_animation_scale", "1.0"}, {"transition_animation_scale", "1.0"}};
  const std::string pkgs[] = {"android",
                              "com.android.printspooler",
                              "com.google.android.tvlauncher",
                              "com.google.android.tvrecommendations",
                              "com.google.android.feedback",
                              "com.google.android.katniss",
                              "com.google.android.gms",
                              "com.netflix.ninja",
                              "com.spocky.projengmenu",
                              "tv.pluto.android"};
  for (const std::string& p : pkgs) tv.Packages[p] = "/data/app/~~a=b==/" + p + "-1/base.apk";
  tv.Disabled = {"tv.pluto.android"};
  tv.HomeOf = {{"com.google.android.tvlauncher", "com.google.android.tvlauncher/.MainActivity"},
               {"com.spocky.projengmenu", "com.spocky.projengmenu/.ui.home.MainActivity"}};
  tv.Home = "com.google.android.tvlauncher/.MainActivity";
  tv.Services["android.service.notification.NotificationListenerService"] = {
      "com.google.android.tvlauncher/.notifications.Listener",
      "com.spocky.projengmenu/.services.notification.NotificationListener"};
  tv.Services["android.accessibilityservice.AccessibilityService"] = {
      "com.spocky.projengmenu/.services.ProjectivyAccessibilityService"};
  tv.Secure = {{"enabled_accessibility_services", "com.example.a/.Svc"}, {"accessibility_enabled", "1"}};
  return tv;
}

std::pair<std::string, int> FakeTV::Run(const std::string& command) {
  std::string out;
  int status = 0;
  for (const std::string& c : chain(command)) {
    auto [o, s] = runOne(*this, c);
    out += o;
    status = s;
    if (s != 0) break;
  }
  return {out, status};
}

FakeADBD::FakeADBD(FakeTV tv, Options o) : tv_(std::move(tv)), opts_(std::move(o)) {
  listener_ = platform::net::ListenTCP(*platform::net::Addr::Parse(opts_.Listen)).value();
  (void)tasks_.Go(
      "fake adbd",
      [this] {
        for (;;) {
          auto c = listener_->Accept(kBg);
          if (!c) return;
          auto conn = std::shared_ptr<platform::net::Conn>(std::move(*c));
          (void)tasks_.Go(
              "fake adbd conn",
              [this, conn] { serve(*conn); },
              [conn] { (void)conn->Shutdown(); });
        }
      },
      [this] { (void)listener_->Close(); });
}

FakeADBD::~FakeADBD() {
  tasks_.Cancel();
  tasks_.Wait();
}

std::uint16_t FakeADBD::Port() const { return listener_->Addr().port; }

atvADBDialer FakeADBD::Dial() {
  return [this](const Context& ctx, const std::string& dir, const std::string&,
                const adbp::Waiting& waiting) -> Result<std::unique_ptr<atvShell>> {
    return atvDialADBAt(ctx, dir, "127.0.0.1:" + std::to_string(Port()), waiting);
  };
}

std::vector<std::string> FakeADBD::Commands() const {
  std::lock_guard lock(mu_);
  return commands_;
}

std::vector<std::string> FakeADBD::Offered() const {
  std::lock_guard lock(mu_);
  return offered_;
}

FakeTV FakeADBD::TV() const {
  std::lock_guard lock(mu_);
  return tv_;
}

void FakeADBD::Change(const std::function<void(FakeTV&)>& f) {
  std::lock_guard lock(mu_);
  f(tv_);
}

bool FakeADBD::verifies(const std::vector<std::uint8_t>& token, const std::vector<std::uint8_t>& sig) const {
  std::vector<std::string> allowed;
  {
    std::lock_guard lock(mu_);
    allowed = opts_.Allowed;
  }
  for (const std::string& text : allowed) {
    EVP_PKEY* key = keyOfText(text);
    if (key == nullptr) continue;
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(key, nullptr);
    const bool ok = EVP_PKEY_verify_init(c) == 1 && EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_CTX_set_signature_md(c, EVP_sha1()) == 1 &&
                    EVP_PKEY_verify(c, sig.data(), sig.size(), token.data(), token.size()) == 1;
    EVP_PKEY_CTX_free(c);
    EVP_PKEY_free(key);
    if (ok) return true;
  }
  return false;
}

std::string FakeADBD::shell(const std::string& service) {
  std::string cmd = service.substr(6);  // after "shell:"
  static constexpr std::string_view kOpen = "{ ";
  static constexpr std::string_view kClose = "\n} 2>&1; echo :brivanta-exit=$?";
  const bool wrapped = cmd.starts_with(kOpen) && cmd.ends_with(kClose);
  if (wrapped) cmd = cmd.substr(kOpen.size(), cmd.size() - kOpen.size() - kClose.size());
  std::lock_guard lock(mu_);
  commands_.push_back(cmd);
  if (opts_.OnCommand) opts_.OnCommand(cmd);
  auto [out, status] = tv_.Run(cmd);
  if (!wrapped) return out;
  return out + ":brivanta-exit=" + std::to_string(status) + "\n";
}

void FakeADBD::serve(platform::net::Conn& c) {
  auto send = [&](std::uint32_t cmd, std::uint32_t a0, std::uint32_t a1, std::span<const std::uint8_t> data) {
    return adbp::writePacket(kBg, c, cmd, a0, a1, data).has_value();
  };
  auto token = [&] {
    std::vector<std::uint8_t> t(20);
    RAND_bytes(t.data(), 20);
    return t;
  };
  std::vector<std::uint8_t> sent;
  const std::string banner = "device::ro.product.name=fake;ro.product.model=EF-21;ro.product.device=fake;";
  std::uint32_t nextID = 100;
  bool online = false;
  for (;;) {
    auto p = adbp::readPacket(kBg, c);
    if (!p) return;
    switch (p->Command) {
      case adbp::kCNXN:
        if (opts_.TLS) {
          if (!send(adbp::kSTLS, 0x01000000, 0, {})) return;
          break;
        }
        sent = token();
        if (!send(adbp::kAUTH, adbp::kAuthToken, 0, sent)) return;
        break;
      case adbp::kAUTH:
        if (p->Arg0 == adbp::kAuthSignature) {
          if (verifies(sent, p->Data)) {
            online = true;
            if (!send(adbp::kCNXN, adbp::kVersion, adbp::kMaxPayload, bytesOf(banner))) return;
          } else {
            sent = token();
            if (!send(adbp::kAUTH, adbp::kAuthToken, 0, sent)) return;
          }
        } else if (p->Arg0 == adbp::kAuthPublicKey) {
          std::string text(p->Data.begin(), p->Data.end());
          while (!text.empty() && text.back() == '\0') text.pop_back();
          bool allow = false;
          {
            std::lock_guard lock(mu_);
            offered_.push_back(text);
            allow = opts_.AllowNew;
            if (allow) opts_.Allowed.push_back(text);
          }
          if (allow) {
            online = true;
            if (!send(adbp::kCNXN, adbp::kVersion, adbp::kMaxPayload, bytesOf(banner))) return;
          }
        }
        break;
      case adbp::kOPEN: {
        if (!online) return;
        std::string service(p->Data.begin(), p->Data.end());
        while (!service.empty() && service.back() == '\0') service.pop_back();
        const std::uint32_t remote = p->Arg0;
        const std::uint32_t local = nextID++;
        if (!service.starts_with("shell:")) {
          if (!send(adbp::kCLSE, 0, remote, {})) return;
          break;
        }
        if (!send(adbp::kOKAY, local, remote, {})) return;
        const std::string out = shell(service);
        // In pieces, each waiting for its OKAY, as a daemon's pipe gives them.
        for (std::size_t at = 0; at < out.size(); at += 4096) {
          const std::string piece = out.substr(at, 4096);
          if (!send(adbp::kWRTE, local, remote, bytesOf(piece))) return;
          for (;;) {
            auto ack = adbp::readPacket(kBg, c);
            if (!ack) return;
            if (ack->Command == adbp::kOKAY) break;
          }
        }
        if (!send(adbp::kCLSE, local, remote, {})) return;
        break;
      }
      default:
        break;  // OKAY and CLSE of ended streams
    }
  }
}

}  // namespace brivanta::drivers::androidtv::testing
