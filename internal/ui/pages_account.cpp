// The pages that decide who may use the web interface: first-run setup,
// sign-in, sign-out and the account page.
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "internal/ui/limiter.h"
#include "internal/ui/pages_account.h"
#include "internal/ui/pages_add.h"
#include "internal/ui/store.h"
#include "platform/error.h"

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

// What a page says when a change could not be saved and so was not made:
// what still holds, then why.
std::string notSavedText(std::string_view holds, const platform::Error& err) {
  return fmt::format("{}: {}.", holds, err.Text());
}

// A page that reports a change not saved answers 500 to a plain request; a
// boosted form (htmx) swaps only a 2xx answer, so it gets 200 and shows it.
Response failedSave(Response resp, const Request& req) {
  if (resp.status == 200 && req.Header("HX-Request") != "true") resp.status = 500;
  return resp;
}

}  // namespace

accountPages::accountPages(Server& core)
    : core_(core),
      cfg_(core.config()),
      wrongPasswords_(
          cfg_.Logf, [](std::uint64_t n) { return fmt::format("ui: {} more wrong passwords in the last minute", n); },
          cfg_.clock) {}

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
  bool unsaved = false;
  const auto o = core_.tries().check(peer, core_.now(), [&] { return store.CheckSetupCode(code); });
  if (o.wait > limiter::Duration::zero()) {
    error = fmt::format("Too many wrong codes. Try again in {} minutes.", waitMinutes(o.wait));
  } else if (!o.ok) {
    error = "That isn't the setup code.";
  } else if (password != confirm) {
    error = "The passwords don't match.";
  } else if (auto r = store.SetPassword(password); !r) {
    unsaved = platform::Is(r.error(), ErrNotSaved);
    error = unsaved ? notSavedText("No password is set yet", r.error()) : r.error().Text() + ".";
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
  Response resp = core_.render("setup", std::move(p));
  return unsaved ? failedSave(std::move(resp), req) : resp;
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
    wrongPasswords_.Log(fmt::format("ui: wrong password from {}", peer));
    error = "That isn't the password.";
  }
  page p;
  p.Title = "Sign in";
  p.Error = std::move(error);
  p.Data.Set("Next", next).Set("ResetCmd", core_.Cmd("ui reset"));
  return core_.render("login", std::move(p));
}

Response accountPages::logout(const Request& req) {
  if (const std::string token = sessionToken(req); !token.empty()) {
    if (auto r = cfg_.Store->RevokeSession(token, core_.now()); !r) {
      // The session has ended all the same; only a restart within its hour
      // would bring it back.
      cfg_.Logf(fmt::format("ui: signing out from {}: {}", peerOf(req), r.error().Text()));
    }
  }
  // Every browser session shares the web pages' add flows; signing out ends them.
  core_.adds().adding.clear("");
  Response resp = redirect(req, "/login");
  clearCookie(resp, req);
  return resp;
}

Response accountPages::accountPage(const Request&) { return accountWith({}); }

Response accountPages::accountWith(std::string error, std::string flash) {
  page p;
  p.Title = "Account";
  p.Nav = true;
  p.Error = std::move(error);
  p.Flash = std::move(flash);
  return core_.render("account", std::move(p));
}

Response accountPages::accountPost(const Request& req) {
  Store& store = *cfg_.Store;
  const std::string action = formValue(req, "action");
  const std::string peer = peerOf(req);
  std::string error;
  if (action == "password") {
    const std::string current = formValue(req, "current");
    const std::string password = formValue(req, "password");
    const std::string confirm = formValue(req, "confirm");
    const auto o = core_.tries().check(peer, core_.now(), [&] { return store.CheckPassword(current); });
    if (o.wait > limiter::Duration::zero()) {
      error = fmt::format("Too many wrong passwords. Try again in {} minutes.", waitMinutes(o.wait));
    } else if (!o.ok) {
      error = "The current password isn't right.";
    } else if (password != confirm) {
      error = "The new passwords don't match.";
    } else if (auto r = store.SetPassword(password); !r) {
      if (platform::Is(r.error(), ErrNotSaved))
        return failedSave(accountWith(notSavedText("The password is unchanged", r.error())), req);
      error = r.error().Text() + ".";
    } else {
      cfg_.Logf(fmt::format("ui: password changed from {}", peer));
      Response resp = accountWith({}, "Password changed. Other browsers are signed out.");
      // The new key signs this browser's new session; every other browser's
      // ends.
      core_.setCookie(resp, req);
      return resp;
    }
  } else if (action == "everywhere") {
    if (auto r = store.SignOutEverywhere(); !r)
      return failedSave(accountWith(notSavedText("Every browser is still signed in", r.error())), req);
    cfg_.Logf(fmt::format("ui: every browser signed out, from {}", peer));
    return redirect(req, "/login");
  }
  return accountWith(std::move(error));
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
