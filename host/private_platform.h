// A private stand-in platform in a directory of the caller's choosing, so
// that scripts run the plug-in against their own state and notifier:
//   DIR/state                          VAKO_STATE_DIR: the status store and the spool
//   DIR/root/usr/vako/bin/vakokronotify  the built notifier, where the plug-in
//                                      launches it under VAKO_ROOT=DIR/root
#pragma once

#include <string>

namespace vakohost {

// Creates DIR/state and DIR/root (0700, neither may exist yet; DIR is
// created when missing) and links the notifier built next to this program
// into the root. Throws std::runtime_error naming what failed.
void LayOutPlatform(const std::string& dir);

// Points the plug-in at the platform in `dir`: sets VAKO_STATE_DIR and
// VAKO_ROOT, made absolute, in this process's environment.
void UsePlatform(const std::string& dir);

}  // namespace vakohost
