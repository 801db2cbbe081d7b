// Naming the exception the host is handling, for its report lines.
#pragma once

#include <string>

namespace vakohost {

// The demangled type of the exception being handled, or "" when there is
// none or it is not a C++ exception.
std::string CurrentExceptionType();

}  // namespace vakohost
