// A private stand-in platform in a directory of the caller's choosing, so
// that a script or a test runs the plug-in against its own state and
// notifier:
//   DIR/state                            VAKO_STATE_DIR: the status store and the spool
//   DIR/root                             VAKO_ROOT: the root below which the
//                                        plug-in's programs are launched
//   DIR/root/usr/vako/bin/vakokronotify  the notifier, a link to a built one
#pragma once

#include <string>

namespace vakohost {

inline constexpr char kStateDirVariable[] = "VAKO_STATE_DIR";
inline constexpr char kRootVariable[] = "VAKO_ROOT";
// Where the platform keeps the notifier, below its root: what the plug-in
// launches.
inline constexpr char kNotifierBelowRoot[] = "/usr/vako/bin/vakokronotify";

// The places of one platform, absolute.
struct PrivatePlatform {
  std::string stateDir;
  std::string root;
  std::string Notifier() const { return root + kNotifierBelowRoot; }
};

// Creates DIR/state and DIR/root (0700; neither may exist yet, DIR is
// created when missing) and links `notifier` in below the root. Throws
// std::runtime_error naming what failed, after removing what it created.
PrivatePlatform LayOutPlatform(const std::string& dir, const std::string& notifier);

// The platform laid out in DIR. Throws std::runtime_error naming the first
// directory of the layout that is missing or is no directory; the notifier
// is not required (a platform without one is a platform that notifies no
// one).
PrivatePlatform FindPlatform(const std::string& dir);

// Points the plug-in at `platform`: sets VAKO_STATE_DIR and VAKO_ROOT in
// this process's environment. Throws std::runtime_error.
void UsePlatform(const PrivatePlatform& platform);

// The platform's environment as sh export commands, one a line, each value
// in single quotes, for a script to eval:
//   export VAKO_STATE_DIR='/abs/DIR/state'
//   export VAKO_ROOT='/abs/DIR/root'
std::string ShellAssignments(const PrivatePlatform& platform);

// The notifier the core library launches for the plug-in as this process's
// environment stands: kNotifierBelowRoot below VAKO_ROOT (read as the core
// library reads it: ignored in a set-user-ID process, trailing slashes
// dropped, unset or empty meaning "/").
std::string NotifierUnderRoot();

// The notifier built beside the running program: a build puts its programs
// side by side. Throws std::runtime_error when it is not there.
std::string NotifierBesideThisProgram();

}  // namespace vakohost
