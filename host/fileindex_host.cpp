// fileindex-host: the stand-in file-index service. It loads an event-handler
// plug-in as the service does and dispatches events to its Handler, one from
// the command line or a stream of JSON lines, reporting each outcome on one
// greppable line. Its help text (help.cpp) and what its man page adds
// (fileindex-host.h2m) are the reference for its behaviour.
#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "dispatcher.h"
#include "ended_process.h"
#include "escape.h"
#include "event_handler/handler.h"
#include "exit_status.h"
#include "handler_thread.h"
#include "help.h"
#include "line_reader.h"
#include "options.h"
#include "own_process.h"
#include "platform_hint.h"
#include "report.h"
#include "signal_watch.h"
#include "standard_streams.h"
#include "syslog_session.h"
#include "vakohost/plugin.h"
#include "vakohost/private_platform.h"

namespace vakohost {
namespace {

// The plug-in reports nothing when it cannot launch the notifier, by
// design; without this line nothing would say that its notifications go
// nowhere.
void WarnWithoutNotifier() {
  const std::string notifier = NotifierUnderRoot();
  if (faccessat(AT_FDCWD, notifier.c_str(), X_OK, AT_EACCESS) != 0) {
    const int error = errno;
    PrintLine(stderr, std::string(kProgram) + ": warning: no notifier at " + OneLine(notifier) +
                          " (" + std::strerror(error) +
                          "): the plug-in's notifications go nowhere" + MakePlatformAdvice());
  }
}

// The events of one run, dispatched on the worker thread. When the plug-in
// ends that thread, the next one goes on from where it stopped.
struct Events {
  const Options& options;
  Dispatcher& dispatcher;
  LineReader& reader;
  std::size_t number = 0;  // the stream's last line read
  bool readFailed = false;
  std::string error;  // when readFailed
};

void DispatchEvents(void* raw) {
  Events& events = *static_cast<Events*>(raw);
  if (!events.options.stream) {
    events.dispatcher.DispatchText(events.options.event, events.options.data);
    return;
  }
  std::string line;
  while (!ReportFailed()) {
    const LineReader::Result result = events.reader.Next(&line, &events.error);
    if (result == LineReader::Result::kEnd) {
      return;
    }
    if (result == LineReader::Result::kError) {
      events.readFailed = true;
      return;
    }
    ++events.number;
    if (result == LineReader::Result::kTooLong) {
      events.dispatcher.RefuseLongLine(events.number, events.options.maxLine);
    } else {
      events.dispatcher.DispatchLine(events.number, line);
    }
  }
}

int Run(int argc, char** argv) {
  Options options;
  switch (ParseArguments(argc, argv, &options)) {
    case Parsed::kShowHelp:
      PrintText(stdout, kHelp);
      return kExitOk;
    case Parsed::kShowVersion:
      PrintText(stdout, std::string(kProgram) + " " + VAKO_VERSION + "\n");
      return kExitOk;
    case Parsed::kMakePlatform:
      try {
        const PrivatePlatform platform =
            LayOutPlatform(options.platformDir, NotifierBesideThisProgram());
        PrintText(stdout, ShellAssignments(platform));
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
  LineReader reader(options.maxLine);
  if (options.stream && !reader.Open(options.eventsFile, &error)) {
    PrintLine(stderr, std::string(kProgram) + ": cannot read " + OneLine(options.eventsFile) +
                          ": " + error);
    return kExitHostFailed;
  }

  if (!options.platformDir.empty()) {
    std::optional<PrivatePlatform> platform;
    try {
      platform = FindPlatform(options.platformDir);
    } catch (const std::runtime_error& e) {
      PrintLine(stderr, std::string(kProgram) + ": no platform laid out in " +
                            OneLine(options.platformDir) + ": " + OneLine(e.what()) +
                            MakePlatformAdvice(OneLine(options.platformDir)));
      return kExitHostFailed;
    }
    // The platform is there: making another would not help.
    try {
      UsePlatform(*platform);
    } catch (const std::runtime_error& e) {
      PrintLine(stderr, std::string(kProgram) + ": cannot use the platform in " +
                            OneLine(options.platformDir) + ": " + OneLine(e.what()));
      return kExitHostFailed;
    }
  }
  WarnWithoutNotifier();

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

  InstallEndedProcessReport();
  Dispatcher dispatcher(handler, options.quiet, ParsedLimit(options));
  Events events{options, dispatcher, reader, 0, false, std::string()};
  HandlerThread worker;
  while (!worker.Run(DispatchEvents, &events)) {
    dispatcher.ReportEndedThread();
    if (!options.stream) {
      break;
    }
  }
  if (events.readFailed) {
    PrintLine(stderr, std::string(kProgram) + ": cannot read " + OneLine(options.eventsFile) +
                          ": " + events.error);
    return kExitHostFailed;
  }
  return dispatcher.AnyFailed() ? kExitEventFailed : kExitOk;
}

}  // namespace
}  // namespace vakohost

int main(int argc, char** argv) {
  vakohost::StartSignalWatch();
  vakohost::RememberHostProcess();
  // First of all: a descriptor opened while 0-2 are closed (the system
  // log's, the plug-in's, the stream's) would receive the report.
  if (!vakohost::OpenStandardDescriptors()) {
    return vakohost::kExitHostFailed;  // told, naming the stream
  }
  if (!vakohost::CatchBrokenPipes()) {
    const int error = errno;
    vakohost::PrintLine(stderr, std::string(vakohost::kProgram) +
                                    ": cannot catch broken pipes: " + std::strerror(error));
    return vakohost::kExitHostFailed;
  }
  try {
    const int status = vakohost::Run(argc, argv);
    if (!vakohost::ReportFailed()) {
      return status;
    }
    vakohost::PrintReportFailure();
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
