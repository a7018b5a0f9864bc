// The editor of the bridge folder's JSON files: a form when the file has
// one, else the JSON itself in a text area, with stored secrets hidden.
#include <fmt/format.h>

#include "internal/ui/files.h"
#include "internal/ui/pages_files.h"

namespace brivanta::ui {

namespace {

// The posted form is read this far; the file text inside it has its own,
// smaller limit (kFileTextMax).
constexpr std::size_t kFileBodyMax = 512 * 1024;

std::string fileFirstValue(const FormValues& f, const std::string& name) {
  const auto it = f.find(name);
  return it == f.end() || it->second.empty() ? std::string() : it->second.front();
}

const ConfigFile* fileNamed(const Config& cfg, const PathValues& values) {
  const auto it = values.find("name");
  if (it == values.end()) return nullptr;
  for (const auto& f : cfg.Files) {
    if (f && f->Name == it->second) return f.get();
  }
  return nullptr;
}

// The page of one file: the JSON view with text, or the form view when form
// is given.
page filePageOf(const ConfigFile& f, const ConfigFile::Text& text, const std::optional<View>& form,
                bool canRestart) {
  page p;
  p.Title = f.Title;
  p.Nav = true;
  View d;
  d.Set("Title", f.Title)
      .Set("Path", "bridge/" + f.Name)
      .Set("About", f.About)
      .Set("Action", "/files/" + pathEscape(f.Name))
      .Set("HasForm", f.Form.has_value())
      .Set("HasSecrets", !f.Secrets.empty())
      .Set("Text", text.Text)
      .Set("Shown", text.Fingerprint)
      .Set("Exists", text.Exists)
      .Set("Confirm", fmt::format("Remove {}? Its devices leave Home at the next start.", f.Name))
      .Set("SaveNote", canRestart ? "Check and save checks the file as the next start will, then restarts the helper."
                                  : "Check and save checks the file as the next start will; a restart puts it to use.")
      .Set("FormView", form.has_value());
  if (form) d.Set("Form", *form);
  p.Data = std::move(d);
  return p;
}

// The page of f as it is on disk now, with error: the form view when formView
// and the file has a form the text fits, else the JSON view. Its forms carry
// the fingerprint of the bytes shown.
page fileOnDisk(const ConfigFile& f, const std::string& dir, bool formView, bool canRestart, std::string error) {
  auto text = f.read(dir);
  if (!text && error.empty()) error = text.error().Text();
  ConfigFile::Text shown = text ? *text : ConfigFile::Text{};
  std::optional<View> form;
  if (formView && f.Form && text) {
    auto raw = f.readRaw(dir);
    auto obj = raw ? decodeObject(*raw) : platform::Result<Object>(platform::Fail(raw.error()));
    if (obj) {
      form = f.Form->view(*obj).View();
      shown.Fingerprint = fileFingerprint(*raw);
    } else {
      error = "The file isn't a JSON object the form can show; fix it here first.";
    }
  }
  page p = filePageOf(f, shown, form, canRestart);
  p.Error = std::move(error);
  return p;
}

}  // namespace

Response filePages::filePage(const Request& req, const PathValues& values) {
  const ConfigFile* f = fileNamed(cfg_, values);
  if (f == nullptr) return Response::Text(404, "404 page not found\n");
  return core_.render(
      "file", fileOnDisk(*f, cfg_.BridgeDir, req.Query("view") != "json", static_cast<bool>(cfg_.Restart), ""));
}

Response filePages::filePost(const Request& req, const PathValues& values) {
  return filePosted(req, values, req.body.size() > kFileBodyMax);
}

Response filePages::fileTooBig(const Request& req, const PathValues& values) { return filePosted(req, values, true); }

Response filePages::filePosted(const Request& req, const PathValues& values, bool tooBig) {
  const ConfigFile* f = fileNamed(cfg_, values);
  if (f == nullptr) return Response::Text(404, "404 page not found\n");
  const std::string& dir = cfg_.BridgeDir;
  const bool canRestart = static_cast<bool>(cfg_.Restart);
  // The JSON view of the file as it is on disk, with an error.
  auto asRead = [&](std::string error) { return fileOnDisk(*f, dir, false, canRestart, std::move(error)); };
  auto saved = [&](page& p, std::string_view reason) {
    const std::string what = fmt::format("{} {}", f->Name, reason);
    p.Restarting = core_.savedForNextStart("bridge/" + what, what);
    p.Flash = p.Restarting ? "Saved. The helper restarts by itself to use it, which takes about a minute."
                           : "Saved. Restart the helper to use it.";
  };

  if (tooBig) return core_.render("file", asRead("Not saved: the file is too big"));
  const auto posted = postedForm(req.body);
  if (!posted) return core_.render("file", asRead("Not saved: the page's form didn't arrive whole"));
  const std::string action = fileFirstValue(*posted, "action");
  // The fingerprint of the file as the page showed it: a save over a file
  // that changed since is refused. A JSON post without one (a script's) is
  // not compared; a form post then is, with the file the form was applied to.
  std::optional<std::string> shown;
  if (posted->count("shown") != 0) shown = fileFirstValue(*posted, "shown");
  // A page shown again after a refusal keeps the fingerprint it was posted
  // with, so a file changed meanwhile is never saved over from it.
  auto shownAgain = [&](const platform::Result<ConfigFile::Text>& onDisk) {
    if (shown) return *shown;
    return onDisk ? onDisk->Fingerprint : std::string();
  };

  if (action == "form" && f->Form) {
    auto raw = f->readRaw(dir);
    if (!raw) return core_.render("file", asRead("Not saved: " + raw.error().Text()));
    auto obj = decodeObject(*raw);
    if (!obj) {
      return core_.render("file",
                    asRead("Not saved: the file isn't a JSON object the form can edit; use the JSON editor."));
    }
    // The form was applied to the file as just read; without a fingerprint
    // from the page, a file changed since that read is not saved over.
    const std::string base = shown ? *shown : fileFingerprint(*raw);
    std::string error;
    if (auto r = f->Form->apply(*obj, *posted); !r) {
      error = "Not saved: " + r.error().Text();
    } else if (auto s = f->save(dir, marshalSorted(*obj), base); !s) {
      error = "Not saved: " + s.error().Text();
    }
    if (!error.empty()) {
      auto onDisk = f->read(dir);
      page p = filePageOf(*f, {.Fingerprint = shownAgain(onDisk)},
                          f->Form->view(*obj).View(), canRestart);
      p.Error = std::move(error);
      return core_.render("file", std::move(p));
    }
    cfg_.Logf(fmt::format("ui: {} saved from the form", f->Name));
    page p = fileOnDisk(*f, dir, true, canRestart, "");
    saved(p, "saved");
    return core_.render("file", std::move(p));
  }

  if (action == "delete") {
    if (auto r = f->remove(dir); !r) return core_.render("file", asRead(r.error().Text()));
    cfg_.Logf(fmt::format("ui: {} removed", f->Name));
    page p = asRead("");
    const std::string what = f->Name + " removed";
    p.Restarting = core_.savedForNextStart("bridge/" + what, what);
    p.Flash = p.Restarting ? fmt::format("{} is gone. The helper restarts by itself to turn its devices off.", f->Name)
                           : fmt::format("{} is gone. Restart the helper to turn its devices off.", f->Name);
    return core_.render("file", std::move(p));
  }

  const std::string text = fileFirstValue(*posted, "text");
  if (auto r = f->save(dir, text, shown); !r) {
    // The text stays as typed, placeholders included, to be mended.
    auto onDisk = f->read(dir);
    page p = filePageOf(*f, {text, onDisk && onDisk->Exists, shownAgain(onDisk)},
                        std::nullopt, canRestart);
    p.Error = "Not saved: " + r.error().Text();
    return core_.render("file", std::move(p));
  }
  cfg_.Logf(fmt::format("ui: {} saved", f->Name));
  page p = asRead("");
  saved(p, "saved");
  return core_.render("file", std::move(p));
}

void filePages::Routes(Router& r) {
  r.Add("GET /files/{name}", Access::kSession, handle(this, &filePages::filePage));
  r.Add("POST /files/{name}", Access::kSession, handle(this, &filePages::filePost),
        handle(this, &filePages::fileTooBig));
}

}  // namespace brivanta::ui
