#pragma once
// UpdateInfo is what the web page's update card shows: whether checks are on,
// this version and the newest one found, when it was looked for and what went
// wrong, and how an update is done on this computer.
//
// Thread-safety: a plain value.
#include <chrono>
#include <string>

namespace brivanta::ui {

struct UpdateInfo {
  bool On = false;  // checks are on; set by the web page from its own settings
  std::string Current;
  std::string Latest;
  bool Newer = false;
  std::chrono::system_clock::time_point Checked;  // zero: not yet
  std::string Err;
  // The page may offer an Update button that asks for an installation.
  bool Button = false;
  std::string Steps;
  std::string Link;
  std::string LinkText;
  std::string Command;
};

}  // namespace brivanta::ui
