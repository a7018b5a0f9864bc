#include "internal/lights/backend.h"

namespace brivanta::lights {

bool empty(const Change& c) { return !c.On && !c.Brightness && !c.Mired && !c.Hue && !c.Sat; }

Change under(const Change& older, const Change& newer) {
  Change out = older;
  if (newer.On) out.On = newer.On;
  if (newer.Brightness) out.Brightness = newer.Brightness;
  // Colour temperature and colour are one setting: the newer choice wins whole.
  if (newer.Mired || newer.Hue || newer.Sat) {
    out.Mired = newer.Mired;
    out.Hue = newer.Hue;
    out.Sat = newer.Sat;
  }
  return out;
}

}  // namespace brivanta::lights
