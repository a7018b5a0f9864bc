#include "cmd/brivanta-server/status.h"

namespace brivanta {

std::function<std::string()> builtinCardStatus(std::string_view cardID, const std::string& bridgeDir,
                                               const std::vector<driver::builtinMaker>& builtins) {
  const driver::builtinMaker* m = findBuiltin(builtins, cardID);
  if (!m || !m->Status) return nullptr;
  return m->Status(bridgeDir);
}

}  // namespace brivanta
