// Numbers as the stand-ins' messages write them.
#include "support/number_text.h"

#include <cstddef>
#include <cstdio>

namespace vakoplatform {
namespace {

// Formats numbers through snprintf into stack buffers; a negative count, its sign of failure,
// yields an empty string.
std::string Text(const char* digits, int n) {
  return std::string(digits, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace

std::string DecimalText(unsigned long long number) {
  char digits[24];
  return Text(digits, std::snprintf(digits, sizeof digits, "%llu", number));
}

std::string ModeText(mode_t mode) {
  // Text trusts n, so the buffer must fit everything: the mask leaves four octal digits at most.
  char digits[8];
  return Text(digits,
              std::snprintf(digits, sizeof digits, "%04o", static_cast<unsigned>(mode & 07777)));
}

}  // namespace vakoplatform
