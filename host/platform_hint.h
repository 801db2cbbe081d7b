// What the host adds to a failure that comes from a platform that is not
// there, so that the line itself says how to get one.
#pragma once

#include <string>

namespace vakohost {

// " (make a platform: fileindex-host --make-platform DIR, then run with
// --platform DIR)" when `failure` names the state directory the platform's
// environment gives and that directory is missing or unusable; "" otherwise,
// so that a failure of another cause is told as it is.
std::string PlatformHint(const std::string& failure);

// The same advice for a missing or unusable part of the platform the host
// found itself: " (make a platform: fileindex-host --make-platform DIR, then
// run with --platform DIR)", with `dir` for DIR when it is not empty.
std::string MakePlatformAdvice(const std::string& dir = "");

}  // namespace vakohost
