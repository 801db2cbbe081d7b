// How the library's own files throw vakotrovik::Error (private, not installed).
// Error's constructors are exported and defined in error.cpp: called from
// another source file they would go through the PLT and bind to the first
// definition in the process. This hidden helper, defined beside them, does not.
#pragma once

#include <string>

#include "common/error.h"

namespace vakotrovik {
namespace local {

// Throws Error(code, reason).
[[noreturn]] __attribute__((visibility("hidden"))) void ThrowError(Error::ErrorCode code,
                                                                   const std::string& reason);

}  // namespace local
}  // namespace vakotrovik
