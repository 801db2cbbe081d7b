// The crash path at the speed of its system calls: one "index_crashed" event
// through Handler, loaded as the service loads it, beside its floor, the
// same system calls made by hand (syslog, the store's read, replacement and
// flushes under an flock, one posix_spawn of the notifier); and the detached
// launch beside posix_spawn of the same program. Each on ext4 and on tmpfs,
// from 1 and 8 threads, with the caller holding 0, 256 MiB or 1 GiB of
// touched heap. Rows whose file system is not there skip, saying why.
//
// `vako_crash_bench --count=handler|floor|launch|spawn N` runs N events of
// one side alone, for counting its system calls (crash_syscalls.sh).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <json/json.h>
#include <linux/magic.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signal calls
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "paired_timing.h"
#include "scenarios.h"
#include "testenv/test_env.h"
#include "vakocore/vlibc_exec.h"
#include "vakohost/plugin.h"

namespace {

constexpr char kNotifierPath[] = "/usr/vako/bin/vakokronotify";
constexpr int kNotifierFlags = VLIBC_EXEC_DETACHED;
// The notifier's arguments as the plug-in passes them, null-terminated.
const char* const* NotifierArgs() {
  static const std::vector<const char*> args = [] {
    std::vector<const char*> list;
    for (const std::string& arg : testenv::NotifierArgs()) {
      list.push_back(arg.c_str());
    }
    list.push_back(nullptr);
    return list;
  }();
  return args.data();
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// --- The caller's size --------------------------------------------------------

// Heap the caller holds, every page touched, as a large service does.
std::vector<char>& Ballast() {
  static std::vector<char> ballast;
  return ballast;
}

void HoldHeap(std::size_t bytes) {
  std::vector<char>& ballast = Ballast();
  if (ballast.size() != bytes) {
    std::vector<char>().swap(ballast);
    ballast.assign(bytes, 1);
  }
}

// Minor faults of the whole process while every page of the ballast is
// written once: none when no launch left the caller's pages shared.
long RewriteFaults() {
  std::vector<char>& ballast = Ballast();
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  volatile char* const bytes = ballast.data();
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (std::size_t i = 0; i < ballast.size(); i += page) {
    bytes[i] = static_cast<char>(bytes[i] + 1);
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  return after.ru_minflt - before.ru_minflt;
}

// --- The platform -------------------------------------------------------------

struct Site {
  const char* name;
  const char* variable;    // overrides the directory
  const char* defaultDir;  // where the platform is laid out
  unsigned long magic;     // the file system the rows are for
};

const Site kSites[] = {
    {"ext4", "VAKO_BENCH_EXT4_DIR", "/var/tmp", EXT4_SUPER_MAGIC},
    {"tmpfs", "VAKO_BENCH_TMPFS_DIR", "/dev/shm", TMPFS_MAGIC},
};

std::string SiteDir(const Site& site) {
  const char* dir = std::getenv(site.variable);
  return dir != nullptr && *dir != '\0' ? dir : site.defaultDir;
}

// Why the rows of `site` cannot run here, or empty.
std::string SiteProblem(const Site& site) {
  const std::string dir = SiteDir(site);
  struct statfs fs {};
  if (statfs(dir.c_str(), &fs) != 0) {
    return "skipped: " + dir + ": " + std::strerror(errno) + " (set " + site.variable + ")";
  }
  if (static_cast<unsigned long>(fs.f_type) != site.magic) {
    return "skipped: " + dir + " is not " + site.name + " (set " + site.variable + ")";
  }
  return std::string();
}

// A private platform below the site's directory: the state directory, and a
// root whose notifier is /bin/true, so that the rows measure the crash path
// and not the notifier's own work. Selected through the environment, as the
// host's --platform does.
class Platform {
 public:
  explicit Platform(const Site& site) {
    std::string pattern = SiteDir(site) + "/vako-crash-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      Fail("cannot make a directory below " + SiteDir(site));
    }
    top_ = pattern;
    state_ = top_ + "/state";
    const std::string bin = top_ + "/root/usr/vako/bin";
    for (const std::string& dir :
         {state_, top_ + "/root", top_ + "/root/usr", top_ + "/root/usr/vako", bin}) {
      if (mkdir(dir.c_str(), 0700) != 0) {
        Fail("cannot make " + dir);
      }
    }
    notifier_ = bin + "/vakokronotify";
    if (symlink("/bin/true", notifier_.c_str()) != 0) {
      Fail("cannot link " + notifier_);
    }
    setenv("VAKO_STATE_DIR", state_.c_str(), 1);
    setenv("VAKO_ROOT", (top_ + "/root").c_str(), 1);
  }
  ~Platform() {
    std::error_code ignored;
    std::filesystem::remove_all(top_, ignored);
  }
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  const std::string& State() const { return state_; }
  const std::string& Notifier() const { return notifier_; }

 private:
  std::string top_;
  std::string state_;
  std::string notifier_;
};

// --- The floor: the crash path's system calls by hand ----------------------------

// posix_spawn's request for the notifier, made once: /dev/null on 0-2,
// nothing else inherited, its own session, default signals, empty mask.
class FloorSpawn {
 public:
  FloorSpawn() {
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_init(&actions_);
    sigset_t all;
    std::memset(&all, 0xff, sizeof all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setflags(&attributes_,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions_, 0, 1);
    posix_spawn_file_actions_adddup2(&actions_, 0, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    argv_.push_back(const_cast<char*>(kNotifierPath));
    for (const char* const* arg = NotifierArgs(); *arg != nullptr; ++arg) {
      argv_.push_back(const_cast<char*>(*arg));
    }
    argv_.push_back(nullptr);
  }
  ~FloorSpawn() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  FloorSpawn(const FloorSpawn&) = delete;
  FloorSpawn& operator=(const FloorSpawn&) = delete;

  // Starts the program; its pid is kept to be reaped outside the timing.
  void Spawn(const std::string& file) {
    pid_t pid = -1;
    if (posix_spawn(&pid, file.c_str(), &actions_, &attributes_, argv_.data(), environ) == 0) {
      const std::lock_guard<std::mutex> lock(mutex_);
      children_.push_back(pid);
    }
  }
  void ReapAll() {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const pid_t pid : children_) {
      int status = 0;
      waitpid(pid, &status, 0);
    }
    children_.clear();
  }

 private:
  posix_spawnattr_t attributes_{};
  posix_spawn_file_actions_t actions_{};
  std::vector<char*> argv_;
  std::mutex mutex_;
  std::vector<pid_t> children_;
};

FloorSpawn& Spawner() {
  static FloorSpawn spawner;
  return spawner;
}

// One crash event by hand: the log line, the store read, changed, written to
// a new file, flushed, renamed and its directory flushed under the lock,
// and the notifier spawned.
void FloorEvent(const Platform& platform) {
  syslog(LOG_ERR, "%s:%d (%d, %u) (%s) index crashed, share=%s", "crash_path_bench.cpp", __LINE__,
         getpid(), geteuid(), "FloorEvent", "music");
  const int dir = open(platform.State().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int lock = openat(dir, "share_status.lock", O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  flock(lock, LOCK_EX);
  Json::Value root;
  const int store = openat(dir, "share_status.json", O_RDONLY | O_CLOEXEC);
  if (store >= 0) {
    struct stat st {};
    fstat(store, &st);
    std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
    const ssize_t got = pread(store, text.data(), text.size(), 0);
    close(store);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  }
  Json::Value entry(Json::objectValue);
  entry["status"] = 3;
  entry["time"] = static_cast<Json::Int64>(std::time(nullptr));
  root["shares"]["music"] = entry;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  const std::string text = Json::writeString(writer, root) + "\n";
  const int temp =
      openat(dir, "share_status.json.tmp", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  const ssize_t written = write(temp, text.data(), text.size());
  benchmark::DoNotOptimize(written);
  fdatasync(temp);
  close(temp);
  renameat(dir, "share_status.json.tmp", dir, "share_status.json");
  flock(lock, LOCK_UN);
  fsync(dir);
  close(lock);
  close(dir);
  Spawner().Spawn(platform.Notifier());
}

// --- The rows --------------------------------------------------------------------

// A multiple of the threads of the widest row.
constexpr std::size_t kEventsPerBlock = 32;
constexpr vakobench::Plan kPlan{kEventsPerBlock, 2, 12, 60, 3.0};

struct Row {
  const Site* site;
  int threads;
  std::size_t heapMiB;
};

// `event` run `kEventsPerBlock` times in all, spread over `threads`
// threads; the floor of many threads takes one mutex around each event.
// The candidate's latencies go to `latencies` when given.
template <typename Event>
void RunSpread(int threads, Event event, std::vector<double>* latencies) {
  if (threads == 1) {
    for (std::size_t i = 0; i < kEventsPerBlock; ++i) {
      const auto start = std::chrono::steady_clock::now();
      event();
      if (latencies != nullptr) {
        latencies->push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
      }
    }
    return;
  }
  std::mutex latenciesMutex;
  std::vector<std::thread> workers;
  const std::size_t each = kEventsPerBlock / static_cast<std::size_t>(threads);
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      std::vector<double> own;
      for (std::size_t i = 0; i < each; ++i) {
        const auto start = std::chrono::steady_clock::now();
        event();
        own.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
      }
      if (latencies != nullptr) {
        const std::lock_guard<std::mutex> lock(latenciesMutex);
        latencies->insert(latencies->end(), own.begin(), own.end());
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) {
    return 0;
  }
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

void BM_CrashEvent(benchmark::State& state, HandlerFn handler, Row row) {
  if (const std::string problem = SiteProblem(*row.site); !problem.empty()) {
    state.SkipWithError(problem.c_str());
    for (auto _ : state) {
    }
    return;
  }
  HoldHeap(row.heapMiB * kMiB);
  const Platform platform(*row.site);
  const vakobench::HandlerCase c = vakobench::MakeHandlerCase();
  const std::string event = "index_crashed";
  std::vector<double> latencies;
  std::mutex oneMutex;
  vakobench::Side candidate{[&] {
                              RunSpread(
                                  row.threads, [&] { handler(event, c.data); }, &latencies);
                            },
                            [] {}};
  vakobench::Side floor{[&] {
                          RunSpread(
                              row.threads,
                              [&] {
                                const std::lock_guard<std::mutex> lock(oneMutex);
                                FloorEvent(platform);
                              },
                              nullptr);
                        },
                        [] { Spawner().ReapAll(); }};
  vakobench::MeasurePairs(state, kPlan, std::move(candidate), std::move(floor), "floor_ns");
  Spawner().ReapAll();
  state.counters["p50_us"] = Percentile(latencies, 0.50);
  state.counters["p99_us"] = Percentile(latencies, 0.99);
}

// The detached launch against posix_spawn of the same program with the same
// request, and the faults of rewriting the caller's heap afterwards.
void BM_Launch(benchmark::State& state, std::size_t heapMiB) {
  HoldHeap(heapMiB * kMiB);
  const Platform platform(SiteProblem(kSites[1]).empty() ? kSites[1] : kSites[0]);
  vakobench::Side candidate{[] {
                              for (std::size_t i = 0; i < kEventsPerBlock; ++i) {
                                VLIBCExecv(kNotifierPath, kNotifierFlags, NotifierArgs());
                              }
                            },
                            [] {}};
  vakobench::Side floor{[&] {
                          for (std::size_t i = 0; i < kEventsPerBlock; ++i) {
                            Spawner().Spawn(platform.Notifier());
                          }
                        },
                        [] { Spawner().ReapAll(); }};
  vakobench::MeasurePairs(state, kPlan, std::move(candidate), std::move(floor), "spawn_ns");
  Spawner().ReapAll();
  VLIBCExecv(kNotifierPath, kNotifierFlags, NotifierArgs());
  state.counters["rewrite_faults"] = static_cast<double>(RewriteFaults());
}

// --- Counting -------------------------------------------------------------------

int Count(const std::string& side, long events, HandlerFn handler) {
  const Platform platform(SiteProblem(kSites[1]).empty() ? kSites[1] : kSites[0]);
  const vakobench::HandlerCase c = vakobench::MakeHandlerCase();
  for (long i = 0; i < events; ++i) {
    if (side == "handler") {
      handler("index_crashed", c.data);
    } else if (side == "floor") {
      FloorEvent(platform);
    } else if (side == "launch") {
      VLIBCExecv(kNotifierPath, kNotifierFlags, NotifierArgs());
    } else if (side == "spawn") {
      Spawner().Spawn(platform.Notifier());
    } else {
      std::fprintf(stderr, "vako_crash_bench: --count takes handler, floor, launch or spawn\n");
      return EXIT_FAILURE;
    }
  }
  Spawner().ReapAll();
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const vakohost::Plugin plugin(vakobench::PluginPath());
    if (argc == 3 && std::strncmp(argv[1], "--count=", 8) == 0) {
      return Count(argv[1] + 8, std::strtol(argv[2], nullptr, 10), plugin.Handler());
    }
    for (const std::size_t heap : {std::size_t{0}, std::size_t{256}, std::size_t{1024}}) {
      for (const Site& site : kSites) {
        for (const int threads : {1, 8}) {
          const std::string name = std::string("BM_CrashEvent/") + site.name +
                                   "/threads:" + std::to_string(threads) +
                                   "/heap_MiB:" + std::to_string(heap);
          benchmark::RegisterBenchmark(name.c_str(), BM_CrashEvent, plugin.Handler(),
                                       Row{&site, threads, heap})
              ->Iterations(1)
              ->UseRealTime()
              ->Unit(benchmark::kMillisecond);
        }
      }
      benchmark::RegisterBenchmark(("BM_Launch/heap_MiB:" + std::to_string(heap)).c_str(),
                                   BM_Launch, heap)
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      return EXIT_FAILURE;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return EXIT_SUCCESS;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vako_crash_bench: %s\n", e.what());
    return EXIT_FAILURE;
  }
}
