// The pages that decide who may use the web interface: first-run setup,
// sign-in, sign-out and the account page.
#include <fmt/format.h>

#include "internal/ui/limiter.h"
#include "internal/ui/pages_account.h"
#include "internal/ui/pages_add.h"
#include "internal/ui/store.h"

namespace brivanta::ui {

namespace {

// The setup and sign-in forms are open to anyone, so their bodies are read
// only this far; a larger body reads as empty fields (a wrong code or
// password).
constexpr std::size_t kOpenFormLimit = 65536;

// One field of a form body (application/x-www-form-urlencoded), decoded.
std::string postedField(const Request& req, std::string_view name, std::size_t limit) {
  if (req.body.size() > limit) return {};
  return formValue(req, name);
}

std::string peerOf(const Request& req) { return clientHost(req.remote.String()); }

}  // namespace

Response accountPages::setupPage(const Request& req) {
  if (!cfg_.Store->NeedsPassword()) return redirect(req, "/");
  page p;
  p.Title = "Welcome";
  p.Data.Set("Code", "").Set("CodeCmd", core_.Cmd("ui code"));
  return core_.render("setup", std::move(p));
}

Response accountPages::setupPost(const Request& req) {
  Store& store = *cfg_.Store;
  if (!store.NeedsPassword()) return redirect(req, "/");
  const std::string code = postedField(req, "code", kOpenFormLimit);
  const std::string password = postedField(req, "password", kOpenFormLimit);
  const std::string confirm = postedField(req, "confirm", kOpenFormLimit);
  const std::string peer = peerOf(req);

  std::string error;
  const auto o = core_.tries().check(peer, core_.now(), [&] { return store.CheckSetupCode(code); });
  if (o.wait > limiter::Duration::zero()) {
    error = fmt::format("Too many wrong codes. Try again in {} minutes.", waitMinutes(o.wait));
  } else if (!o.ok) {
    error = "That isn't the setup code.";
  } else if (password != confirm) {
    error = "The passwords don't match.";
  } else if (auto r = store.SetPassword(password); !r) {
    error = r.error().Text() + ".";
  } else {
    cfg_.Logf(fmt::format("ui: password set from {}", peer));
    Response resp = redirect(req, "/wizard");
    core_.setCookie(resp, req);
    return resp;
  }
  page p;
  p.Title = "Welcome";
  p.Error = std::move(error);
  p.Data.Set("Code", code).Set("CodeCmd", core_.Cmd("ui code"));
  return core_.render("setup", std::move(p));
}

Response accountPages::loginPage(const Request& req) {
  if (cfg_.Store->NeedsPassword()) return redirect(req, "/setup");
  page p;
  p.Title = "Sign in";
  p.Data.Set("Next", localPath(req.Query("next"))).Set("ResetCmd", core_.Cmd("ui reset"));
  return core_.render("login", std::move(p));
}

Response accountPages::loginPost(const Request& req) {
  Store& store = *cfg_.Store;
  if (store.NeedsPassword()) return redirect(req, "/setup");
  const std::string next = localPath(postedField(req, "next", kOpenFormLimit));
  const std::string password = postedField(req, "password", kOpenFormLimit);
  const std::string peer = peerOf(req);

  std::string error;
  const auto o = core_.tries().check(peer, core_.now(), [&] { return store.CheckPassword(password); });
  if (o.wait > limiter::Duration::zero()) {
    error = fmt::format("Too many wrong passwords. Try again in {} minutes.", waitMinutes(o.wait));
  } else if (o.ok) {
    Response resp = redirect(req, next);
    core_.setCookie(resp, req);
    return resp;
  } else {
    cfg_.Logf(fmt::format("ui: wrong password from {}", peer));
    error = "That isn't the password.";
  }
  page p;
  p.Title = "Sign in";
  p.Error = std::move(error);
  p.Data.Set("Next", next).Set("ResetCmd", core_.Cmd("ui reset"));
  return core_.render("login", std::move(p));
}

Response accountPages::logout(const Request& req) {
  // Every browser session shares the web pages' add flows; signing out ends them.
  core_.adds().adding.clear("");
  if (const std::string token = sessionToken(req); !token.empty()) {
    if (auto r = cfg_.Store->RevokeSession(token, core_.now()); !r)
      cfg_.Logf(fmt::format("ui: signing out from {}: {}", peerOf(req), r.error().Text()));
  }
  Response resp = redirect(req, "/login");
  clearCookie(resp, req);
  return resp;
}

Response accountPages::accountPage(const Request&) {
  page p;
  p.Title = "Account";
  p.Nav = true;
  return core_.render("account", std::move(p));
}

Response accountPages::accountPost(const Request& req) {
  Store& store = *cfg_.Store;
  const std::string action = formValue(req, "action");
  const std::string peer = peerOf(req);
  page p;
  p.Title = "Account";
  p.Nav = true;
  if (action == "password") {
    const std::string current = formValue(req, "current");
    const std::string password = formValue(req, "password");
    const std::string confirm = formValue(req, "confirm");
    const auto o = core_.tries().check(peer, core_.now(), [&] { return store.CheckPassword(current); });
    if (o.wait > limiter::Duration::zero()) {
      p.Error = fmt::format("Too many wrong passwords. Try again in {} minutes.", waitMinutes(o.wait));
    } else if (!o.ok) {
      p.Error = "The current password isn't right.";
    } else if (password != confirm) {
      p.Error = "The new passwords don't match.";
    } else if (auto r = store.SetPassword(password); !r) {
      p.Error = r.error().Text() + ".";
    } else {
      cfg_.Logf(fmt::format("ui: password changed from {}", peer));
      p.Flash = "Password changed. Other browsers are signed out.";
      Response resp = core_.render("account", std::move(p));
      // The new key signs this browser's new session; every other browser's
      // ends.
      core_.setCookie(resp, req);
      return resp;
    }
  } else if (action == "everywhere") {
    if (auto r = store.SignOutEverywhere(); !r) {
      p.Error = r.error().Text();
    } else {
      cfg_.Logf(fmt::format("ui: every browser signed out, from {}", peer));
      return redirect(req, "/login");
    }
  }
  return core_.render("account", std::move(p));
}

void accountPages::Routes(Router& r) {
  r.Add("GET /setup", Access::kOpen, handle(this, &accountPages::setupPage));
  r.Add("POST /setup", Access::kOpen, handle(this, &accountPages::setupPost));
  r.Add("GET /login", Access::kOpen, handle(this, &accountPages::loginPage));
  r.Add("POST /login", Access::kOpen, handle(this, &accountPages::loginPost));
  r.Add("POST /logout", Access::kSession, handle(this, &accountPages::logout));
  r.Add("GET /account", Access::kSession, handle(this, &accountPages::accountPage));
  r.Add("POST /account", Access::kSession, handle(this, &accountPages::accountPost));
}

}  // namespace brivanta::ui
