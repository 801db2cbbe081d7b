// The host's command line: what it is asked to run.
#pragma once

#include <cstddef>
#include <string>

#include "report.h"

namespace vakohost {

struct Options {
  bool quiet = false;
  std::string ident = kProgram;
  std::string platformDir;                      // --platform, or what --make-platform lays out
  std::size_t maxLine = std::size_t{64} << 20;  // --max-line: bytes of a stream line
  std::string plugin;
  bool stream = false;
  std::string eventsFile;  // when stream
  std::string event;       // otherwise
  std::string data;
};

enum class Parsed { kRun, kShowHelp, kShowVersion, kMakePlatform, kError };

// Reads the arguments into `*options`. kError has printed its one-line
// message on standard error. Uses getopt's global state.
Parsed ParseArguments(int argc, char** argv, Options* options);

}  // namespace vakohost
