// Compact JSON text for the stand-ins' files, never silently truncated.
#pragma once

#include <json/value.h>

#include <string>

namespace vakoplatform {

// `value` as one line of JSON, ended by a newline. With `rawUtf8` bytes
// above 0x7f are written as they are, so strings that are not UTF-8 read
// back byte for byte; otherwise they become \u escapes. Throws what the
// writer or the allocator throws (std::bad_alloc included) instead of
// returning a cut text, which jsoncpp's string writer would do.
std::string CompactJsonLine(const Json::Value& value, bool rawUtf8);

}  // namespace vakoplatform
