// jsoncpp's parse-error report as one line.
#include "support/json_errors.h"

#include <cstddef>

namespace vakoplatform {

// Cuts the text at line breaks, trims each line and picks its separator by whether a "* " marker
// opens it.
std::string FlattenJsonErrors(const std::string& messages) {
  constexpr char kBlanks[] = " \t\r";
  std::string out;
  std::size_t begin = 0;
  while (begin < messages.size()) {
    std::size_t end = messages.find('\n', begin);
    if (end == std::string::npos) {
      end = messages.size();
    }
    const std::size_t first = messages.find_first_not_of(kBlanks, begin);
    // In a blank line the search stops at its '\n', giving first == end, or npos at the text's
    // end.
    if (first < end) {
      std::size_t from = first;
      const std::size_t to = messages.find_last_not_of(kBlanks, end - 1) + 1;
      // A bare "* " trims to "*", so to is from + 1; skipping two would make to - from wrap.
      const bool newError = messages.compare(from, 2, "* ") == 0 && from + 2 <= to;
      if (newError) {
        from += 2;
      }
      if (!out.empty()) {
        out += newError ? "; " : ": ";
      }
      out.append(messages, from, to - from);
    }
    begin = end + 1;
  }
  return out.empty() ? messages : out;
}

}  // namespace vakoplatform
