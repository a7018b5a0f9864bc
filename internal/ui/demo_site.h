#pragma once
// The demo site's pieces: the banner and head lines of every page, and
// writing a built site into a folder that is new or empty.
//
// Thread-safety: plain functions; writeDemoSite touches only its folder.
// Errors: writeDemoSite refuses a folder that exists and holds anything ("DIR is
// not empty; give a new or empty folder") or a path that is not a folder,
// and gives the system's errors of the folder and file operations; a write
// failure part-way leaves the files written so far.
#include <string>

#include "internal/ui/demo.h"
#include "platform/error.h"

namespace brivanta::ui {

// The paragraph each demo page shows first, saying nothing on it is real.
[[nodiscard]] std::string demoBanner();
// The description, canonical address (siteRoot, then "%s" for the page's
// path) and robots lines of each demo page's head.
[[nodiscard]] std::string demoHead(const std::string& siteRoot);
// Nothing when out is missing or an empty folder, else why it can't be used.
[[nodiscard]] platform::Result<void> demoOutFree(const std::string& out);
// Writes each file of site under out (folders 0755, files 0644), in the
// order of their paths; out must be missing or empty.
[[nodiscard]] platform::Result<void> writeDemoSite(const std::string& out, const DemoSite& site);

}  // namespace brivanta::ui
