#pragma once
// PushDevices is the push client as the web interface sees it: the four
// operations of the companion app's notification routes, each bounded by
// the context it is given. The program fills them from the helper's push
// client; tests fill them with fakes. Errors are the helper's push errors
// (helper::ErrNoTopic, ErrNotMessage, ErrNotSchedule, ErrNotDevice,
// ErrNotTopic, a helper::PushStatus), told apart by identity.
//
// Thread-safety: every function may be called from several request tasks at
// once.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/helper/push.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::ui {

struct PushDevices {
  // Replaces the home's schedules.
  std::function<platform::Result<void>(const platform::Context&, const std::vector<helper::PushSchedule>&)> Schedule;
  // Sends a message to the home's phones.
  std::function<platform::Result<void>(const platform::Context&, const std::string& message,
                                       const std::string& collapse)>
      Send;
  // Subscribes a phone, with the home's topic the first time.
  std::function<platform::Result<void>(const platform::Context&, const std::string& device,
                                       const std::optional<helper::Topic>& topic)>
      Subscribe;
  // Unsubscribes a phone.
  std::function<platform::Result<void>(const platform::Context&, const std::string& device)> Unsubscribe;
};

}  // namespace brivanta::ui
