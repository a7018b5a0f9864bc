#include "cmd/brivanta-server/huenames.h"

namespace brivanta {

std::shared_ptr<ui::HueNames> hueLampNames(const std::string& /*dir*/, platform::LogFunc /*logf*/) { return nullptr; }

}  // namespace brivanta
