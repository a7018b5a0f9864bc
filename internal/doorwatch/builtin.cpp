#include "internal/doorwatch/builtin.h"

namespace brivanta::doorwatch {

driver::builtinMaker Builtin(glue g) {
  driver::builtinMaker m;
  m.Row.Name = "doorwatch";
  m.Row.Brand = "Brivanta";
  m.Row.Start = g.Start;
  m.Row.Files = {"doorwatch.json"};
  return m;
}

}  // namespace brivanta::doorwatch
