// Where the stand-ins keep their files: the platform's state directory.
#pragma once

#include <string>

namespace vakoplatform {

// The directory named by VAKO_STATE_DIR, "/var/lib/vako" when the variable
// is unset or empty, without trailing slashes (the root stays "/"), so that
// every file name built from it reads as one path in messages.
std::string StateDir();

// `name` inside the directory `dir` as StateDir gives it: "/x" and "a" make
// "/x/a", "/" and "a" make "/a".
std::string InDir(const std::string& dir, const char* name);

}  // namespace vakoplatform
