#include "cmd/brivanta-server/version.h"

namespace brivanta {
const char* const version = BRIVANTA_VERSION_TEXT;
}
