// The host at the plug-in's speed: a stream of non-crash events through the
// built fileindex-host (-q), against the floor of the same lines parsed with
// the host's own parser and passed to Handler inline, in alternating runs
// (paired_timing.h); and the host's resident memory over 1 and 10 million
// events.
#include <sys/stat.h>

#include <benchmark/benchmark.h>
#include <json/value.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "json_parser.h"
#include "paired_timing.h"
#include "scenarios.h"
#include "testenv/child_program.h"
#include "testenv/test_env.h"
#include "vakohost/plugin.h"

namespace {

constexpr std::size_t kEvents = 1000000;

// Non-crash events, as the service sends most of them: Handler reads the
// path and looks its share up.
const char* const kLines[] = {
    R"({"event": "index_rebuilt", "data": {"path": "/volume1/video/holiday.mkv"}})",
    R"({"event": "index_rebuilt", "data": {"path": "/volume1/music/albums/a.flac"}})",
    R"({"event": "index_started", "data": {"path": "/volume2/photo/2024/img_0001.jpg"}})",
    R"({"event": "index_rebuilt", "data": {"path": "/volume1/docs/report.pdf", "size": 18231}})",
};

// `count` lines of the stream, one after another.
std::string Stream(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += kLines[i % (sizeof(kLines) / sizeof(kLines[0]))];
    text += '\n';
  }
  return text;
}

// The peak resident memory (VmHWM) of a running process, read every few
// milliseconds until it has ended (a zombie has none) or Stop is called.
class PeakSampler {
 public:
  explicit PeakSampler(pid_t pid)
      : path_("/proc/" + std::to_string(pid) + "/status"), thread_([this] { Sample(); }) {}
  ~PeakSampler() { Stop(); }
  PeakSampler(const PeakSampler&) = delete;
  PeakSampler& operator=(const PeakSampler&) = delete;

  long Stop() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
    return peakKib_;
  }

 private:
  void Sample() {
    while (!stop_) {
      std::ifstream status(path_);
      std::string word;
      bool found = false;
      while (status >> word && !found) {
        if (word == "VmHWM:") {
          long kib = 0;
          status >> kib;
          peakKib_ = std::max(peakKib_, kib);
          found = true;
        }
      }
      if (!found) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::string path_;
  std::atomic<bool> stop_{false};
  long peakKib_ = 0;
  std::thread thread_;
};

struct HostRun {
  testenv::ChildResult result;
  long peakKib = 0;
};

// Runs `argv` (the host, or a shell that becomes it) to its end; throws
// unless it succeeded.
HostRun RunHost(const std::vector<std::string>& argv, const char* what) {
  HostRun run;
  testenv::ChildProgram child(argv);
  PeakSampler sampler(child.Pid());
  run.result = child.Wait();
  run.peakKib = sampler.Stop();
  if (run.result.status != 0) {
    throw std::runtime_error(std::string(what) + ": the host exited with " +
                             std::to_string(run.result.status) + ": " + run.result.err);
  }
  return run;
}

constexpr char kEvent[] = "event";
constexpr char kData[] = "data";

// The floor: every line parsed with the host's parser, its event and data
// found as the host finds them, Handler called inline.
class Inline {
 public:
  Inline(const std::string& stream, HandlerFn handler) : stream_(stream), handler_(handler) {}

  std::size_t RunAll() {
    std::size_t dispatched = 0;
    std::size_t start = 0;
    Json::Value entry;
    vakohost::JsonParseError error;
    while (start < stream_.size()) {
      const std::size_t end = stream_.find('\n', start);
      line_.assign(stream_, start, end - start);
      start = end + 1;
      if (!parser_.Parse(line_, &entry, &error)) {
        throw std::runtime_error("the floor cannot parse " + line_ + ": " + error.problem);
      }
      const Json::Value* event = entry.find(kEvent, kEvent + sizeof(kEvent) - 1);
      const Json::Value* data = entry.find(kData, kData + sizeof(kData) - 1);
      const char* nameBegin = nullptr;
      const char* nameEnd = nullptr;
      event->getString(&nameBegin, &nameEnd);
      name_.assign(nameBegin, nameEnd);
      handler_(name_, *data);
      ++dispatched;
    }
    return dispatched;
  }

 private:
  const std::string& stream_;
  HandlerFn handler_;
  // The host's own bound on a line's parsed payload, at its default.
  vakohost::JsonParser parser_{std::size_t{512} << 20};
  std::string line_;
  std::string name_;
};

// The stream of kEvents lines, in memory and in a file, made once.
struct Setup {
  testenv::TempDir temp;
  std::string dir = temp.Path();
  std::string events = dir + "/events.jsonl";
  std::string stream = Stream(kEvents);

  Setup() {
    std::ofstream out(events, std::ios::binary);
    out << stream;
    if (!out.good()) {
      throw std::runtime_error("cannot write " + events);
    }
    // Non-crash events touch no state; should one crash, not the system's.
    if (setenv("VAKO_STATE_DIR", dir.c_str(), 1) != 0 || setenv("VAKO_ROOT", dir.c_str(), 1) != 0) {
      throw std::runtime_error("cannot set the platform's environment");
    }
  }
};

const Setup& TheSetup() {
  static const Setup setup;
  return setup;
}

// Every event reaches Handler and succeeds, in the host and in the floor:
// no ratio is against a side that does nothing.
void Verify(HandlerFn handler) {
  const Setup& setup = TheSetup();
  const std::string fewText = Stream(8);
  const std::string few = setup.dir + "/few.jsonl";
  {
    std::ofstream out(few, std::ios::binary);
    out << fewText;
  }
  const HostRun run =
      RunHost({VAKO_BENCH_HOST, vakobench::PluginPath(), "--events", few}, "verification");
  std::size_t ok = 0;
  for (const std::string& line : testenv::Lines(run.result.out)) {
    if (line.size() > 3 && line.compare(line.size() - 3, 3, " ok") == 0) {
      ++ok;
    }
  }
  Inline floor(fewText, handler);
  if (ok != 8 || floor.RunAll() != 8) {
    throw std::runtime_error("verification: " + std::to_string(ok) + " of 8 events ok");
  }
  std::remove(few.c_str());
}

void BM_HostStream(benchmark::State& state, HandlerFn handler) {
  const Setup& setup = TheSetup();
  Inline floor(setup.stream, handler);
  long peakKib = 0;
  const std::vector<std::string> argv{VAKO_BENCH_HOST, "-q", vakobench::PluginPath(), "--events",
                                      setup.events};
  vakobench::Side candidate{
      [&] { peakKib = std::max(peakKib, RunHost(argv, "BM_HostStream").peakKib); }, {}};
  vakobench::Side reference{[&] { benchmark::DoNotOptimize(floor.RunAll()); }, {}};
  // A block is the whole stream, seconds on a loaded machine: few pairs,
  // their median.
  constexpr vakobench::Plan kPlan{kEvents, 1, 5, 15, 60.0};
  vakobench::MeasurePairs(state, kPlan, candidate, reference, "floor_ns");
  state.counters["host_peak_kib"] = static_cast<double>(peakKib);
}

// The host's peak resident memory over 1 and 10 million events, fed
// through a FIFO by a generator: flat when the two agree.
void BM_HostMemory(benchmark::State& state) {
  const std::string fifo = TheSetup().dir + "/events.fifo";
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    state.SkipWithError(("cannot make " + fifo + ": " + std::strerror(errno)).c_str());
    return;
  }
  const auto run = [&fifo](std::size_t events) {
    return RunHost(
        {"/bin/sh", "-c",
         "yes \"$0\" | head -n \"$1\" > \"$2\" & exec \"$3\" -q \"$4\" --events \"$2\"", kLines[0],
         std::to_string(events), fifo, VAKO_BENCH_HOST, vakobench::PluginPath()},
        "BM_HostMemory");
  };
  for (auto _ : state) {
    const HostRun small = run(kEvents);
    const auto start = std::chrono::steady_clock::now();
    const HostRun large = run(10 * kEvents);
    const auto stop = std::chrono::steady_clock::now();
    state.counters["peak_1m_kib"] = static_cast<double>(small.peakKib);
    state.counters["peak_10m_kib"] = static_cast<double>(large.peakKib);
    state.counters["ns_per_event_10m"] =
        std::chrono::duration<double, std::nano>(stop - start).count() /
        static_cast<double>(10 * kEvents);
  }
  std::remove(fifo.c_str());
}

// The counting modes of bench/callgrind_ratio.sh, which counts the
// instructions of a whole run of N and of 2N events on each side:
// "--write-stream FILE N" writes the first N lines of the stream to FILE;
// "--floor FILE" runs the floor over the lines of FILE. -1 when `argv`
// names neither.
int CountingMode(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--write-stream" && argc == 4) {
    std::ofstream out(argv[2], std::ios::binary);
    out << Stream(std::stoul(argv[3]));
    return out.good() ? EXIT_SUCCESS : EXIT_FAILURE;
  }
  if (mode == "--floor" && argc == 3) {
    const std::string stream = testenv::ReadFile(argv[2]);
    const vakohost::Plugin plugin(vakobench::PluginPath());
    Inline floor(stream, plugin.Handler());
    std::printf("%zu events\n", floor.RunAll());
    return EXIT_SUCCESS;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (const int status = CountingMode(argc, argv); status >= 0) {
      return status;
    }
    const vakohost::Plugin plugin(vakobench::PluginPath());
    Verify(plugin.Handler());

    benchmark::RegisterBenchmark("BM_HostStream", BM_HostStream, plugin.Handler())
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("BM_HostMemory", BM_HostMemory)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      return EXIT_FAILURE;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return EXIT_SUCCESS;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vako_host_bench: %s\n", e.what());
    return EXIT_FAILURE;
  }
}
