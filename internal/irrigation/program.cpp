#include "internal/irrigation/program.h"

namespace brivanta::irrigation {

platform::Result<void> Program::valid() const {
  if (Minutes < 1 || Minutes > 90 || Start < 0 || Start > 540 || Days == 0 || (Days & 0x81) != 0) {
    return platform::Fail(platform::Errorf(
        "rainbird: program {{Days:{} Minutes:{} Start:{} Evening:{}}} is out of bounds", Days, Minutes, Start, Evening));
  }
  if (Evening != 0 && (Evening < 1140 || Evening > 1260)) {
    return platform::Fail("rainbird: the evening start must be 19:00 to 21:00, or none");
  }
  return {};
}

}  // namespace brivanta::irrigation
