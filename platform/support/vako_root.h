// The one rule for VAKO_ROOT, the directory that stands in for "/" when the
// platform's programs are looked for: a development tree in place of the
// installed system.
#pragma once

#include <string>

namespace vakoplatform {

// The environment variable.
inline constexpr char kVakoRootVariable[] = "VAKO_ROOT";

// The absolute `path` resolved below VAKO_ROOT when it is set, else `path`
// itself. VAKO_ROOT is read with secure_getenv: a set-user-ID or set-group-ID
// process must not be redirected by whoever set its environment. A root with
// trailing slashes is used as if it had none; an empty one means "/"; a
// relative one is taken from the working directory, like any relative path.
std::string UnderVakoRoot(const char* path);

}  // namespace vakoplatform
