// A thousand loads and unloads of the plug-in in one process, as a long-lived
// service reloads it: every unload must really unload, destroy exactly what
// the load built, and leave no descriptor, memory or heap block behind.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "common/error.h"
#include "testenv/failing_new.h"
#include "testenv/test_env.h"
#include "vakohost/plugin.h"

namespace {

using testenv::IsLoaded;

constexpr std::size_t kMaxRecords = 256;

// One static object of the plug-in, as registered for destruction at load.
struct Registration {
  void (*destroy)(void*);
  void* object;
};

// Written only inside dlopen and dlclose, where the plug-in's static objects
// are built and destroyed, and read by the test between those calls. Plain
// arrays: registration starts before main and must not allocate.
Registration g_registered[kMaxRecords];
std::size_t g_registeredCount = 0;
void* g_destroyed[kMaxRecords];
std::size_t g_destroyedCount = 0;

bool InPlugin(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    return false;
  }
  const std::string_view file = info.dli_fname;
  const std::string_view name = "/fileindex_event_handler.so";
  return file.size() >= name.size() && file.substr(file.size() - name.size()) == name;
}

void DestroyAndRecord(void* entry) {
  const auto* registration = static_cast<const Registration*>(entry);
  if (g_destroyedCount < kMaxRecords) {
    g_destroyed[g_destroyedCount] = registration->object;
  }
  ++g_destroyedCount;
  registration->destroy(registration->object);
}

void ForgetRecords() {
  g_registeredCount = 0;
  g_destroyedCount = 0;
}

}  // namespace

// Every static destructor of the process is registered here. The plug-in's
// (those whose `dso` handle lies in its image) are recorded and wrapped, so
// their destruction at dlclose is seen; all go on to the C library, which
// runs them at the unload of their library or at exit.
extern "C" int __cxa_atexit(void (*destroy)(void*), void* object, void* dso) noexcept {
  using Real = int (*)(void (*)(void*), void*, void*);
  static const Real real = [] {
    void* symbol = dlsym(RTLD_NEXT, "__cxa_atexit");
    if (symbol == nullptr) {
      std::fputs("reload soak: no __cxa_atexit behind the test's own\n", stderr);
      std::abort();
    }
    return reinterpret_cast<Real>(symbol);
  }();
  if (dso != nullptr && g_registeredCount < kMaxRecords && InPlugin(dso)) {
    Registration& registration = g_registered[g_registeredCount++];
    registration = Registration{destroy, object};
    return real(&DestroyAndRecord, &registration, dso);
  }
  return real(destroy, object, dso);
}

namespace {

// Why the heap's and the process's figures cannot be judged in this build,
// or null when they can. Under AddressSanitizer the heap is the sanitizer's:
// freed blocks wait in its quarantine, so resident memory grows by design,
// and mallinfo2 does not see them; its leak check at exit stands in for
// those two figures.
#if defined(__SANITIZE_ADDRESS__)
#define VAKO_SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VAKO_SOAK_SANITIZED 1
#endif
#endif
#if defined(VAKO_SOAK_SANITIZED)
constexpr const char* kNoHeapFigures =
    "AddressSanitizer owns the heap: its quarantine holds freed blocks and mallinfo2 does not "
    "see them (its leak check at exit stands in)";
#else
constexpr const char* kNoHeapFigures = nullptr;
#endif
// A user-mode emulator's translation cache is part of the process's resident
// memory and grows with every fresh mapping of the plug-in's code (about
// 130 KiB a reload), whatever the library does.
#if defined(VAKO_TEST_EMULATED)
constexpr const char* kNoResidentFigure =
    "cross-compiled, so run under an emulator whose translation cache grows with each load";
#else
constexpr const char* kNoResidentFigure = kNoHeapFigures;
#endif

constexpr int kRounds = 1000;
constexpr int kWarmRounds = 100;
// Two units include the shared header, each with five std::string keys and
// one std::map table.
constexpr std::size_t kUnits = 2;
constexpr std::size_t kStringsPerUnit = 5;
constexpr std::size_t kStaticObjects = kUnits * (kStringsPerUnit + 1);

// What the process holds.
struct Usage {
  long descriptors;
  long residentBytes;
  long heapInUse;   // mallinfo2().uordblks
  long liveBlocks;  // operator new blocks not yet deleted
  long liveBytes;
};

long OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    return -1;
  }
  long count = 0;
  while (const dirent* entry = readdir(dir)) {
    count += entry->d_name[0] != '.' ? 1 : 0;
  }
  closedir(dir);
  return count - 1;  // the directory's own descriptor
}

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

Usage Measure() {
  return Usage{OpenDescriptors(), ResidentBytes(), static_cast<long>(mallinfo2().uordblks),
               failnew::LiveBlocks(), failnew::LiveBytes()};
}

// The registrations of one load: the five keys of a unit share the
// destructor of std::string, the table after them has its own, instantiated
// in the plug-in; every object lies in the plug-in's image.
::testing::AssertionResult RegistrationsAreTheSharedConstants() {
  if (g_registeredCount != kStaticObjects) {
    return ::testing::AssertionFailure()
           << g_registeredCount << " static objects registered, not " << kStaticObjects;
  }
  const void* stringDestructor = reinterpret_cast<const void*>(g_registered[0].destroy);
  for (std::size_t i = 0; i < kStaticObjects; ++i) {
    const Registration& entry = g_registered[i];
    const void* destroy = reinterpret_cast<const void*>(entry.destroy);
    const bool isTable = i % (kStringsPerUnit + 1) == kStringsPerUnit;
    if (!InPlugin(entry.object)) {
      return ::testing::AssertionFailure() << "object " << i << " is not in the plug-in";
    }
    if (isTable ? destroy == stringDestructor || !InPlugin(destroy) : destroy != stringDestructor) {
      return ::testing::AssertionFailure() << "object " << i << " is not a "
                                           << (isTable ? "table" : "key") << " by its destructor";
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult DestroyedInReverseOrder() {
  if (g_destroyedCount != kStaticObjects) {
    return ::testing::AssertionFailure()
           << g_destroyedCount << " static objects destroyed, not " << kStaticObjects;
  }
  for (std::size_t i = 0; i < kStaticObjects; ++i) {
    if (g_destroyed[i] != g_registered[kStaticObjects - 1 - i].object) {
      return ::testing::AssertionFailure() << "destruction " << i << " is out of order";
    }
  }
  return ::testing::AssertionSuccess();
}

// What the process held after kWarmRounds and after kRounds loads.
struct Soak {
  Usage warm{};
  Usage last{};
};

// Loads, uses and unloads the plug-in kRounds times; every unload must
// really unload and destroy exactly what the load built.
void RunSoak(Soak& soak) {
  const testenv::Platform platform;
  const std::string path = testenv::PluginPath();
  Json::Value event(Json::objectValue);
  event["path"] = "/volume1/music/albums/a.flac";
  const Json::Value badPayload = testenv::ParseJson(R"(["/volume1/music/albums/a.flac"])");
  ASSERT_FALSE(IsLoaded(path)) << "the test must not hold the plug-in itself";

  for (int round = 1; round <= kRounds; ++round) {
    ForgetRecords();
    {
      const vakohost::Plugin plugin(path);
      ASSERT_TRUE(RegistrationsAreTheSharedConstants()) << "load " << round;
      plugin.Handler()("index_rebuilt", event);
      bool refused = false;
      try {
        plugin.Handler()("index_rebuilt", badPayload);
      } catch (const vakotrovik::Error& e) {
        refused = e.GetCode() == vakotrovik::Error::INVALID_PARAMETER;
      }
      ASSERT_TRUE(refused) << "load " << round << ": the bad payload was not refused";
      ASSERT_EQ(g_registeredCount, kStaticObjects) << "load " << round << ": built while handling";
      ASSERT_EQ(g_destroyedCount, 0u) << "load " << round << ": destroyed while loaded";
    }
    ASSERT_FALSE(IsLoaded(path)) << "unload " << round << ": the library stays mapped";
    ASSERT_TRUE(DestroyedInReverseOrder()) << "unload " << round;
    if (round == kWarmRounds) {
      soak.warm = Measure();
    } else if (round == kRounds) {
      soak.last = Measure();
    }
  }
}

// 900 rounds lie between the two measurements, so a leak of L bytes a round
// shows as 900 L.
void Record(const char* name, long warm, long last) {
  ::testing::Test::RecordProperty(name, std::to_string(warm) + " -> " + std::to_string(last));
}

// Descriptors and operator new blocks must match exactly.
TEST(ReloadSoakTest, ThousandReloadsUnloadWholeAndLeaveNothingBehind) {
  Soak soak;
  ASSERT_NO_FATAL_FAILURE(RunSoak(soak));
  EXPECT_EQ(soak.last.descriptors, soak.warm.descriptors);
  EXPECT_EQ(soak.last.liveBlocks, soak.warm.liveBlocks);
  EXPECT_EQ(soak.last.liveBytes, soak.warm.liveBytes);
  Record("descriptors", soak.warm.descriptors, soak.last.descriptors);
  Record("live_blocks", soak.warm.liveBlocks, soak.last.liveBlocks);
}

// A figure of the process that may grow by no more than `slack` bytes over
// the soak; `skip` says why this build cannot judge it, or is null.
void ExpectFlat(const char* skip, long Usage::*figure, long slack, const char* name) {
  if (skip != nullptr) {
    GTEST_SKIP() << skip;
  }
  Soak soak;
  ASSERT_NO_FATAL_FAILURE(RunSoak(soak));
  EXPECT_LE(soak.last.*figure - soak.warm.*figure, slack)
      << name << " " << soak.warm.*figure << " -> " << soak.last.*figure;
  Record(name, soak.warm.*figure, soak.last.*figure);
}

// The heap's bytes in use also count the free blocks malloc keeps in its
// per-thread caches, which drift by a kilobyte or two over a thousand rounds
// (with those caches off the figure does not move at all); 16 KiB is less
// than one smallest malloc block (32 bytes) leaked a round.
TEST(ReloadSoakTest, ThousandReloadsKeepTheHeapFlat) {
  ExpectFlat(kNoHeapFigures, &Usage::heapInUse, 16L * 1024, "heap_in_use");
}

// Resident memory moves in whole pages; 64 KiB is exceeded by a leak of 73
// bytes a round.
TEST(ReloadSoakTest, ThousandReloadsKeepResidentMemoryFlat) {
  ExpectFlat(kNoResidentFigure, &Usage::residentBytes, 64L * 1024, "resident_bytes");
}

}  // namespace
