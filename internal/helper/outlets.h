#pragma once
// Where alerts' messages go besides Home: an ntfy topic and the push service
// that reaches the phones whose app turned notifications on.
//
// Thread-safety: plain values.
#include <string>

#include "platform/tz.h"

namespace brivanta::helper {

// An ntfy topic that alerts' messages are posted to.
struct Ntfy {
  std::string URL;
  std::string Token;
};

// The push service client's settings: its base URL, push.json in the state
// directory, and the zone that schedules are read in.
struct Push {
  std::string URL;
  std::string File;
  platform::Location Location;
};

}  // namespace brivanta::helper
