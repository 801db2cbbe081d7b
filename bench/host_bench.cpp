// The host at the plug-in's speed: a stream of non-crash events through the
// built fileindex-host (-q), against the floor of the same lines parsed with
// the host's own parser and passed to Handler inline, in alternating runs
// (paired_timing.h); and the host's resident memory over 1 and 10 million
// events.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <json/value.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <stdexcept>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "host/plugin.h"
#include "json_parser.h"
#include "paired_timing.h"
#include "scenarios.h"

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

std::string TempDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/vako_host_bench.XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    throw std::runtime_error("cannot make a temporary directory: " +
                             std::string(std::strerror(errno)));
  }
  return pattern;
}

struct HostRun {
  int status = -1;
  long maxRssKib = 0;
  std::string err;
};

// Owns a posix_spawn file-actions object.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

// The peak resident memory (VmHWM) of a running process, read every few
// milliseconds until Stop.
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
      while (status >> word) {
        if (word == "VmHWM:") {
          long kib = 0;
          status >> kib;
          peakKib_ = std::max(peakKib_, kib);
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::string path_;
  std::atomic<bool> stop_{false};
  long peakKib_ = 0;
  std::thread thread_;
};

// The built host, run on the events of `eventsFile` ("-": fed by `feed`
// through a pipe), standard output to `outFile`.
class Host {
 public:
  Host(std::string dir, std::string plugin) : dir_(std::move(dir)), plugin_(std::move(plugin)) {}

  HostRun Run(const std::vector<std::string>& options, const std::string& eventsFile,
              const std::string& outFile, void (*feed)(int fd, std::size_t), std::size_t count) {
    std::vector<std::string> argv{VAKO_BENCH_HOST};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {plugin_, "--events", eventsFile});
    std::vector<char*> args;
    for (std::string& arg : argv) {
      args.push_back(&arg[0]);
    }
    args.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    FileActions actions;
    const std::string errFile = dir_ + "/stderr";
    posix_spawn_file_actions_addopen(actions.Get(), 1, outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(actions.Get(), 2, errFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (feed != nullptr) {
      if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make a pipe");
      }
      posix_spawn_file_actions_adddup2(actions.Get(), pipeFds[0], 0);
    }
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0].c_str(), actions.Get(), nullptr, args.data(), environ);
    if (feed != nullptr) {
      close(pipeFds[0]);
      if (rc == 0) {
        feed(pipeFds[1], count);
      }
      close(pipeFds[1]);
    }
    if (rc != 0) {
      throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    HostRun run;
    {
      // The child's own peak: the rusage figure also holds this process's
      // memory, which the child shared until it ran the host.
      PeakSampler sampler(pid);
      siginfo_t ended{};
      while (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 &&
             errno == EINTR) {
      }
      run.maxRssKib = sampler.Stop();
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream err(errFile);
    std::getline(err, run.err);
    return run;
  }

 private:
  std::string dir_;
  std::string plugin_;
};

void CheckRun(const HostRun& run, const char* what) {
  if (run.status != 0) {
    throw std::runtime_error(std::string(what) + ": the host exited with " +
                             std::to_string(run.status) + ": " + run.err);
  }
}

// Writes `count` lines of the stream to `fd`, a block at a time.
void Feed(int fd, std::size_t count) {
  constexpr std::size_t kBlockLines = 4096;
  const std::string block = Stream(kBlockLines);
  std::size_t left = count;
  while (left > 0) {
    const std::size_t lines = left < kBlockLines ? left : kBlockLines;
    const std::string tail = lines == kBlockLines ? std::string() : Stream(lines);
    const std::string& text = lines == kBlockLines ? block : tail;
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t written = write(fd, text.data() + done, text.size() - done);
      if (written < 0 && errno == EINTR) {
        continue;
      }
      if (written <= 0) {
        return;  // the host ended; its status tells why
      }
      done += static_cast<std::size_t>(written);
    }
    left -= lines;
  }
}

// The floor: every line parsed with the host's parser, its event and data
// found as the host finds them, Handler called inline.
class Inline {
 public:
  Inline(const std::string& stream, HandlerFn handler) : stream_(stream), handler_(handler) {}

  std::size_t RunAll() {
    std::size_t dispatched = 0;
    std::size_t start = 0;
    Json::Value entry;
    fihost::JsonParseError error;
    while (start < stream_.size()) {
      const std::size_t end = stream_.find('\n', start);
      line_.assign(stream_, start, end - start);
      start = end + 1;
      if (!parser_.Parse(line_, &entry, &error)) {
        throw std::runtime_error("the floor cannot parse " + line_ + ": " + error.problem);
      }
      const Json::Value* event = entry.find("event", "event" + 5);
      const Json::Value* data = entry.find("data", "data" + 4);
      handler_(event->asString(), *data);
      ++dispatched;
    }
    return dispatched;
  }

 private:
  const std::string& stream_;
  HandlerFn handler_;
  fihost::JsonParser parser_;
  std::string line_;
};

struct Setup {
  std::string dir;
  std::string events;  // the file of kEvents lines
  std::string stream;  // its text
};

Setup& TheSetup() {
  static Setup setup = [] {
    Setup s;
    s.dir = TempDirectory();
    s.events = s.dir + "/events.jsonl";
    s.stream = Stream(kEvents);
    std::ofstream out(s.events, std::ios::binary);
    out << s.stream;
    if (!out.good()) {
      throw std::runtime_error("cannot write " + s.events);
    }
    // Non-crash events touch no state; should one crash, not the system's.
    if (setenv("VAKO_STATE_DIR", s.dir.c_str(), 1) != 0 ||
        setenv("VAKO_ROOT", s.dir.c_str(), 1) != 0) {
      throw std::runtime_error("cannot set the platform's environment");
    }
    return s;
  }();
  return setup;
}

// Every event reaches Handler and succeeds, in the host and in the floor:
// no ratio is against a side that does nothing.
void Verify(Host& host, HandlerFn handler) {
  const Setup& setup = TheSetup();
  const std::string few = setup.dir + "/few.jsonl";
  {
    std::ofstream out(few, std::ios::binary);
    out << Stream(8);
  }
  const std::string out = setup.dir + "/stdout";
  CheckRun(host.Run({}, few, out, nullptr, 0), "verification");
  std::ifstream report(out);
  std::size_t ok = 0;
  for (std::string line; std::getline(report, line);) {
    if (line.size() > 3 && line.compare(line.size() - 3, 3, " ok") == 0) {
      ++ok;
    }
  }
  const std::string fewText = Stream(8);
  Inline floor(fewText, handler);
  if (ok != 8 || floor.RunAll() != 8) {
    throw std::runtime_error("verification: " + std::to_string(ok) + " of 8 events ok");
  }
}

void BM_HostStream(benchmark::State& state, Host* host, HandlerFn handler) {
  const Setup& setup = TheSetup();
  Inline floor(setup.stream, handler);
  long maxRssKib = 0;
  vakobench::Side candidate{[&] {
                              const HostRun run = host->Run({"-q"}, setup.events, "/dev/null",
                                                            nullptr, 0);
                              CheckRun(run, "BM_HostStream");
                              maxRssKib = std::max(maxRssKib, run.maxRssKib);
                            },
                            {}};
  vakobench::Side reference{[&] { benchmark::DoNotOptimize(floor.RunAll()); }, {}};
  // A block is the whole stream, seconds on a loaded machine: few pairs,
  // their median.
  constexpr vakobench::Plan kPlan{kEvents, 1, 5, 15, 60.0};
  vakobench::MeasurePairs(state, kPlan, candidate, reference, "floor_ns");
  state.counters["host_maxrss_kib"] = static_cast<double>(maxRssKib);
}

// Resident memory of the host over 1 and 10 million events fed through a
// pipe: flat when the two agree.
void BM_HostMemory(benchmark::State& state, Host* host) {
  const Setup& setup = TheSetup();
  for (auto _ : state) {
    const HostRun small = host->Run({"-q"}, "-", "/dev/null", Feed, kEvents);
    CheckRun(small, "BM_HostMemory");
    const auto start = std::chrono::steady_clock::now();
    const HostRun large = host->Run({"-q"}, "-", "/dev/null", Feed, 10 * kEvents);
    const auto stop = std::chrono::steady_clock::now();
    CheckRun(large, "BM_HostMemory");
    state.counters["rss_1m_kib"] = static_cast<double>(small.maxRssKib);
    state.counters["rss_10m_kib"] = static_cast<double>(large.maxRssKib);
    state.counters["ns_per_event_10m"] =
        std::chrono::duration<double, std::nano>(stop - start).count() /
        static_cast<double>(10 * kEvents);
  }
  static_cast<void>(setup);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const vakohost::Plugin plugin(vakobench::PluginPath());
    Host host(TheSetup().dir, vakobench::PluginPath());
    Verify(host, plugin.Handler());

    benchmark::RegisterBenchmark("BM_HostStream", BM_HostStream, &host, plugin.Handler())
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("BM_HostMemory", BM_HostMemory, &host)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      return EXIT_FAILURE;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(TheSetup().events.c_str());
    std::remove((TheSetup().dir + "/few.jsonl").c_str());
    std::remove((TheSetup().dir + "/stdout").c_str());
    std::remove((TheSetup().dir + "/stderr").c_str());
    rmdir(TheSetup().dir.c_str());
    return EXIT_SUCCESS;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vako_host_bench: %s\n", e.what());
    return EXIT_FAILURE;
  }
}
