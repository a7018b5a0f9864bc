#include "internal/health/status.h"

namespace brivanta::health {

std::string_view Text(State s) {
  switch (s) {
    case State::kStarting:
      return "starting";
    case State::kOK:
      return "ok";
    case State::kFailing:
      return "failing";
    case State::kNoResponse:
      return "no response";
    case State::kCrashed:
      return "crashed";
    case State::kStopped:
      return "stopped";
  }
  return "unknown";
}

}  // namespace brivanta::health
