// fileindex-host: the stand-in file-index service. It loads an event-handler
// plug-in as the service does and dispatches events to its Handler, one from
// the command line or a stream of JSON lines, reporting each outcome on one
// greppable line. Its help text (help.cpp) is the reference for its behaviour.
#include <cxxabi.h>

#include <cstddef>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "dispatcher.h"
#include "escape.h"
#include "event_handler/handler.h"
#include "exit_status.h"
#include "help.h"
#include "line_reader.h"
#include "options.h"
#include "private_platform.h"
#include "report.h"
#include "standard_streams.h"
#include "syslog_session.h"
#include "vakohost/plugin.h"

namespace vakohost {
namespace {

int Run(int argc, char** argv) {
  Options options;
  switch (ParseArguments(argc, argv, &options)) {
    case Parsed::kShowHelp:
      PrintText(stdout, kHelp);
      return kExitOk;
    case Parsed::kMakePlatform:
      try {
        LayOutPlatform(options.platformDir);
      } catch (const std::runtime_error& e) {
        PrintLine(stderr, std::string(kProgram) + ": cannot lay out the platform in " +
                              OneLine(options.platformDir) + ": " + OneLine(e.what()));
        return kExitHostFailed;
      }
      return kExitOk;
    case Parsed::kError:
      return kExitHostFailed;
    case Parsed::kRun:
      break;
  }

  std::string error;
  // The stream is opened first: a typo in FILE should not cost the side
  // effects of loading the plug-in.
  LineReader reader;
  if (options.stream && !reader.Open(options.eventsFile, &error)) {
    PrintLine(stderr, std::string(kProgram) + ": cannot read " + OneLine(options.eventsFile) +
                          ": " + error);
    return kExitHostFailed;
  }

  if (!options.platformDir.empty()) {
    try {
      UsePlatform(options.platformDir);
    } catch (const std::runtime_error& e) {
      PrintLine(stderr, std::string(kProgram) + ": " + OneLine(e.what()));
      return kExitHostFailed;
    }
  }

  // Declared before the library so that it is closed after it: the
  // plug-in may still log while it is unloaded.
  const SyslogSession syslogSession(options.ident);
  HandlerFn handler = nullptr;
  std::optional<vakohost::Plugin> plugin;
  try {
    plugin.emplace(options.plugin);
    handler = plugin->Handler();
  } catch (const vakohost::PluginLoadError& e) {
    PrintLine(stderr, std::string(kProgram) + ": " + OneLine(e.what()));
    return kExitHostFailed;
  }

  Dispatcher dispatcher(handler, options.quiet);
  if (!options.stream) {
    dispatcher.DispatchText(options.event, options.data);
  } else {
    std::string line;
    for (std::size_t number = 1;; ++number) {
      const LineReader::Result result = reader.Next(&line, &error);
      if (result == LineReader::Result::kEnd) {
        break;
      }
      if (result == LineReader::Result::kError) {
        PrintLine(stderr, std::string(kProgram) + ": cannot read " + OneLine(options.eventsFile) +
                              ": " + error);
        return kExitHostFailed;
      }
      dispatcher.DispatchLine(number, line);
      if (ReportFailed()) {
        break;
      }
    }
  }
  return dispatcher.AnyFailed() ? kExitEventFailed : kExitOk;
}

}  // namespace
}  // namespace vakohost

int main(int argc, char** argv) {
  // First of all: a descriptor opened while 0-2 are closed (the system
  // log's, the plug-in's, the stream's) would receive the report.
  if (!vakohost::OpenStandardDescriptors()) {
    return vakohost::kExitHostFailed;
  }
  try {
    const int status = vakohost::Run(argc, argv);
    if (!vakohost::ReportFailed()) {
      return status;
    }
    vakohost::PrintLine(stderr, std::string(vakohost::kProgram) + ": " + vakohost::ReportFailure());
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const std::exception& e) {
    // Only the host's own failures get here (memory exhaustion, mostly):
    // the plug-in's exceptions are all caught per event.
    std::fprintf(stderr, "%s: internal error: %s\n", vakohost::kProgram, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: internal error\n", vakohost::kProgram);
  }
  return vakohost::kExitHostFailed;
}
