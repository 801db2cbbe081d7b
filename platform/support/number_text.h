// Numbers as the stand-ins' messages write them.
#pragma once

#include <sys/types.h>

#include <string>

namespace vakoplatform {

// `number` in decimal, e.g. "65534". Through snprintf rather than
// std::to_string, whose digit table would be a unique symbol exported from
// every library linking this.
std::string DecimalText(unsigned long long number);

// The permission bits of `mode` as chmod takes them, e.g. "1777", "0644".
std::string ModeText(mode_t mode);

}  // namespace vakoplatform
