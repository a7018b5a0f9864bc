#pragma once
// The program's version text, one value for the whole build.
namespace brivanta {
extern const char* const version;
}
