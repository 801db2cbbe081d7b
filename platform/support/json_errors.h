// jsoncpp's parse-error report as one line, for the stand-ins' messages.
#pragma once

#include <string>

namespace vakoplatform {

// jsoncpp words each error as "* Line L, Column C\n  Problem\n", sometimes
// with a further "See Line ..." line. The result is "Line L, Column C:
// Problem", the lines of one error joined by ": " and the errors by "; ",
// each line trimmed of blanks. A text holding nothing but blanks comes back
// as it is, so a message never ends in an empty cause. Control characters
// inside a line are kept: escaping them is the caller's business.
std::string FlattenJsonErrors(const std::string& messages);

}  // namespace vakoplatform
