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

// What one line's payload may take in memory once parsed: this many times
// the bytes --max-line allows a line, so that a line of the default 64 MiB
// may hold a million paths, never 30 million small numbers (3 GB); and at
// least kMinParsedBytes, which a short line's fixed costs never reach.
inline constexpr std::size_t kParsedBytesPerLineByte = 8;
inline constexpr std::size_t kMinParsedBytes = std::size_t{64} << 20;

inline std::size_t ParsedLimit(const Options& options) {
  if (options.maxLine > static_cast<std::size_t>(-1) / kParsedBytesPerLineByte) {
    return static_cast<std::size_t>(-1);
  }
  const std::size_t limit = options.maxLine * kParsedBytesPerLineByte;
  return limit < kMinParsedBytes ? kMinParsedBytes : limit;
}

enum class Parsed { kRun, kShowHelp, kShowVersion, kMakePlatform, kError };

// Reads the arguments into `*options`. kError has printed its one-line
// message on standard error. Uses getopt's global state.
Parsed ParseArguments(int argc, char** argv, Options* options);

}  // namespace vakohost
