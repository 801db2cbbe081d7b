// The host's command line: what it is asked to run.
#pragma once

#include <string>

#include "report.h"

namespace vakohost {

struct Options {
  bool quiet = false;
  std::string ident = kProgram;
  std::string platformDir;  // --platform, or what --make-platform lays out
  std::string plugin;
  bool stream = false;
  std::string eventsFile;  // when stream
  std::string event;       // otherwise
  std::string data;
};

enum class Parsed { kRun, kShowHelp, kMakePlatform, kError };

// Reads the arguments into `*options`. kError has printed its one-line
// message on standard error.
Parsed ParseArguments(int argc, char** argv, Options* options);

}  // namespace vakohost
