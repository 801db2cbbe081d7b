// Out of memory, point by point: each allocation of an operation is failed in
// turn (the 1st, the 2nd, ... until a run meets no failure), and every time
// std::bad_alloc itself must reach the caller, nothing may leak, and nothing
// half-done may be left visible.
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "common/common.h"
#include "testenv/failing_new.h"
#include "testenv/named_row.h"
#include "testenv/platform_spy.h"
#include "testenv/test_env.h"
#include "vakocore/vlibc_exec.h"
#include "vakohost/plugin.h"

namespace {

using testenv::ParseJson;

// More allocation points than any operation here has: reaching it means the
// sweep does not end.
constexpr std::size_t kMaxPoints = 20000;

// How one run with a failing allocation ended. The exception is described
// rather than kept, so its storage is gone before the leak check.
struct Outcome {
  bool reached = false;    // the chosen allocation was met...
  bool failed = false;     // ...and failed (not spared)
  bool completed = false;  // returned normally
  bool badAlloc = false;   // std::bad_alloc itself came out
  std::string other;       // any other exception: type and text
};

std::string CurrentExceptionType() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) {
    return "?";
  }
  int status = 0;
  char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string result = status == 0 && name != nullptr ? name : type->name();
  std::free(name);
  return result;
}

void Classify(const std::exception_ptr& error, Outcome& run) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc& e) {
    if (typeid(e) == typeid(std::bad_alloc)) {
      run.badAlloc = true;
    } else {
      run.other = CurrentExceptionType() + " (wraps std::bad_alloc): " + e.what();
    }
  } catch (const vakotrovik::Error& e) {
    run.other =
        "vakotrovik::Error " + std::to_string(static_cast<int>(e.GetCode())) + ": " + e.what();
  } catch (const std::exception& e) {
    run.other = CurrentExceptionType() + ": " + e.what();
  } catch (...) {
    run.other = CurrentExceptionType();
  }
}

// The stack of the allocation last chosen to fail, taken at the moment it
// was chosen, so that a fault can be traced to the allocation behind it.
struct ChosenStack {
  void* frames[48];
  int depth;
};
ChosenStack g_chosen{};
failnew::Exemption g_exemption = nullptr;

bool RecordStackAndAsk() {
  g_chosen.depth = backtrace(g_chosen.frames, 48);
  return g_exemption != nullptr && g_exemption();
}

// The chosen allocation's stack, one demangled frame a line, from the code
// that asked for the block up to the test's call.
std::string ChosenStackText() {
  Dl_info self{};
  dladdr(reinterpret_cast<const void*>(&ChosenStackText), &self);
  const auto inTest = [&self](void* frame) {
    Dl_info info{};
    return dladdr(frame, &info) != 0 && info.dli_fbase == self.dli_fbase;
  };
  int first = 0;
  while (first < g_chosen.depth && inTest(g_chosen.frames[first])) {
    ++first;  // the recording hook and operator new
  }
  int end = first;
  while (end < g_chosen.depth && !inTest(g_chosen.frames[end])) {
    ++end;
  }
  std::string text;
  char** symbols = backtrace_symbols(g_chosen.frames + first, end - first);
  for (int i = 0; symbols != nullptr && i < end - first; ++i) {
    std::string line = symbols[i];
    const std::size_t open = line.find('(');
    const std::size_t plus = line.find('+', open);
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      int status = 0;
      char* name = abi::__cxa_demangle(line.substr(open + 1, plus - open - 1).c_str(), nullptr,
                                       nullptr, &status);
      if (status == 0 && name != nullptr) {
        line.replace(open + 1, plus - open - 1, name);
      }
      std::free(name);
    }
    text += "  " + line + "\n";
  }
  std::free(symbols);
  return text;
}

// Runs `code` with the `n`th allocation of this thread failing unless
// `exempt` spares it. Only `code` is armed: everything the test itself does
// around it allocates freely.
template <typename Code>
Outcome RunFailing(std::size_t n, Code&& code, failnew::Exemption exempt = nullptr) {
  Outcome run;
  std::exception_ptr error;
  g_exemption = exempt;
  g_chosen.depth = 0;
  {
    failnew::FailNth arm(n, &RecordStackAndAsk);
    try {
      code();
      run.completed = true;
    } catch (...) {
      error = std::current_exception();
    }
    arm.Disarm();
    run.reached = arm.Reached();
    run.failed = arm.Failed();
  }
  if (error) {
    Classify(error, run);
  }
  return run;
}

// What a sweep went through.
struct SweepResult {
  std::size_t failed = 0;  // allocations that were failed, one run each
  std::size_t spared = 0;  // allocations the exemption let through
};

int RecordedParts() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

// For n = 1, 2, ...: `attempt(n)` runs the operation once with its nth
// allocation failing, checks what the run left and destroys it, and returns
// the Outcome; the blocks live before it must be exactly the ones live after.
// Ends at the first run that no longer meets its chosen allocation (the
// operation ran whole), or at the first n that shows a fault, which is
// reported with the stack of the allocation that was failed.

template <typename Attempt>
SweepResult Sweep(Attempt&& attempt) {
  SweepResult result;
  for (std::size_t n = 1; n <= kMaxPoints; ++n) {
    const long blocks = failnew::LiveBlocks();
    const long bytes = failnew::LiveBytes();
    const int parts = RecordedParts();
    bool reached = false;
    bool failed = false;
    {
      const Outcome run = attempt(n);
      reached = run.reached;
      failed = run.failed;
    }
    // A fault already reported holds its message on the heap, so the leak
    // check only speaks for runs that passed every other check.
    bool faulted = RecordedParts() != parts;
    if (!faulted && failnew::LiveBlocks() != blocks) {
      ADD_FAILURE() << failnew::LiveBlocks() - blocks << " blocks (" << failnew::LiveBytes() - bytes
                    << " bytes) leaked with allocation " << n << " failing";
      faulted = true;
    }
    if (faulted) {
      if (failed) {
        ADD_FAILURE() << "first fault with allocation " << n << " failing, allocated at:\n"
                      << ChosenStackText();
      } else {
        ADD_FAILURE() << "first fault in run " << n << ", which failed no allocation";
      }
      return result;
    }
    if (!reached) {
      return result;
    }
    ++(failed ? result.failed : result.spared);
  }
  ADD_FAILURE() << "the operation still allocates after " << kMaxPoints << " points";
  return result;
}

void Report(const SweepResult& sweep) {
  ::testing::Test::RecordProperty("allocation_points", static_cast<int>(sweep.failed));
  ::testing::Test::RecordProperty("spared_points", static_cast<int>(sweep.spared));
}

// The verdict every support-layer operation shares: a failed allocation
// comes out as std::bad_alloc itself (not wrapped, not turned into another
// error, not swallowed); a run that met no failure ends as the operation
// normally ends: a return when `normal` is empty, else the described
// exception.
void ExpectVerdict(const Outcome& run, std::size_t n, const std::string& normal) {
  if (run.failed) {
    EXPECT_TRUE(run.badAlloc) << "allocation " << n << " failed, caller got: "
                              << (run.completed ? "a normal return" : run.other);
  } else if (normal.empty()) {
    EXPECT_TRUE(run.completed) << "run " << n << " without a failure threw " << run.other;
  } else {
    EXPECT_EQ(run.other, normal) << "run " << n << " without a failure";
  }
}

// --- The plug-in's crash path, through dlopen, on the stand-in platform. ---

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The library file holding `address`, without directory and version suffix
// ("libstdc++.so.6" -> "libstdc++.so"), or "" when none does.
std::string ModuleOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    return std::string();
  }
  std::string name = info.dli_fname;
  name.erase(0, name.rfind('/') + 1);
  const std::size_t so = name.find(".so");
  if (so != std::string::npos) {
    name.erase(so + 3);
  }
  return name;
}

// The spy's own bookkeeping is not part of the system: an allocation is
// spared when the innermost frame that belongs to the spy, the plug-in, a
// stand-in library or jsoncpp is the spy's. Frames of the C and C++ runtime
// and of this executable are passed over, so a std::string the spy builds
// (allocated inside libstdc++) is still the spy's. Allocates nothing.
bool SpareTheSpysBookkeeping() {
  void* frames[64];
  const int depth = backtrace(frames, 64);
  for (int i = 0; i < depth; ++i) {
    Dl_info info{};
    if (dladdr(frames[i], &info) == 0 || info.dli_fname == nullptr) {
      continue;
    }
    const std::string_view file = info.dli_fname;
    if (EndsWith(file, "/libplatform_spy.so")) {
      return true;
    }
    if (EndsWith(file, "/fileindex_event_handler.so") || EndsWith(file, "/libfileindex.so") ||
        EndsWith(file, "/libvakocore.so.6") ||
        file.find("/libjsoncpp.so") != std::string_view::npos) {
      return false;
    }
  }
  return false;
}

// One crash event for the share "m", with the store already holding another
// share, "keep", that every update must carry over.
class HandlerAllocTest : public ::testing::Test {
 protected:
  HandlerAllocTest() : payload_(Json::objectValue) {
    payload_["path"] = "/volume1/m/albums/a.flac";
  }

  void SetUp() override {
    // Everything made once per process is made now, outside the sweep: the
    // spy's and the stand-ins' lazily resolved calls, the unwinder that
    // backtrace loads on first use, and whatever the first full run builds.
    void* frames[4];
    static_cast<void>(backtrace(frames, 4));
    SeedStore();
    Handle();
    ASSERT_EQ(platform_.Status("m"), 3);
    ASSERT_EQ(platform_.Status("keep"), 1);
    launched_ = 1;
    spy::Reset();
  }

  void Handle() { plugin_.Handler()("index_crashed", payload_); }

  void SeedStore() {
    std::ofstream(platform_.StatusFile(), std::ios::binary | std::ios::trunc)
        << R"({"shares":{"keep":{"status":1,"time":1700000000}}})" << '\n';
  }

  // The statuses the store records for "m" (-1 for none) and "keep"; a store
  // file that cannot be read back is a fault of the run that wrote it.
  std::pair<int, int> StoredStatuses(std::size_t n) {
    try {
      return {platform_.Status("m"), platform_.Status("keep")};
    } catch (const std::exception& e) {
      ADD_FAILURE() << "allocation " << n
                    << " failing left the status store unreadable: " << e.what();
      return {-2, -2};
    }
  }

  testenv::Platform platform_;
  vakohost::Plugin plugin_{testenv::PluginPath()};
  Json::Value payload_;
  std::size_t launched_ = 0;
};

TEST_F(HandlerAllocTest, ReplacedAllocatorServesThePluginAndTheLibrariesItCalls) {
  std::set<std::string> callers;
  std::size_t seen = 0;
  {
    failnew::FailNth counting(std::numeric_limits<std::size_t>::max());
    Handle();
    counting.Disarm();
    seen = counting.Seen();
    for (std::size_t i = 0; i < std::min(seen, failnew::FailNth::kCallers); ++i) {
      callers.insert(ModuleOf(counting.Caller(i)));
    }
  }
  EXPECT_GT(seen, 0u) << "the armed counter did not move during a Handler call";
  EXPECT_THAT(callers,
              ::testing::IsSupersetOf({"fileindex_event_handler.so", "libstdc++.so",
                                       "libjsoncpp.so", "libfileindex.so", "libvakocore.so"}))
      << "operator new was not reached from every module on the crash path";
  ::testing::Test::RecordProperty("allocations_per_call", static_cast<int>(seen));
  EXPECT_EQ(platform_.Notifications(2).size(), 2u);
}

TEST_F(HandlerAllocTest, CrashPathPassesBadAllocOnAndNeverNotifiesWithoutTheStatus) {
  std::size_t absorbed = 0;  // failures the launch turned into a -1 return
  const SweepResult sweep = Sweep([&](std::size_t n) {
    spy::Reset();
    SeedStore();
    Outcome run = RunFailing(
        n, [&] { Handle(); }, &SpareTheSpysBookkeeping);

    const std::vector<std::string> sequence = spy::Sequence();
    const std::vector<spy::LaunchCall> launches = spy::Launches();
    const auto [status, kept] = StoredStatuses(n);
    std::string trail;
    for (const std::string& call : sequence) {
      trail += " [" + call + "]";
    }

    EXPECT_TRUE(run.other.empty())
        << "allocation " << n << ": Handler threw " << run.other << "; calls:" << trail;
    const auto statusSet = std::find(sequence.begin(), sequence.end(), "status set m 3");
    const auto launch = std::find(sequence.begin(), sequence.end(), "launch");
    EXPECT_EQ(launches.size(), launch == sequence.end() ? 0u : 1u) << trail;
    if (launch != sequence.end()) {
      EXPECT_LT(statusSet, launch)
          << "allocation " << n << ": launched without the status;" << trail;
    }
    EXPECT_TRUE(status == -1 || status == 3) << "allocation " << n << ": status " << status;
    EXPECT_EQ(kept, 1) << "allocation " << n << ": the other share's status was lost";
    EXPECT_EQ(status == 3, statusSet != sequence.end())
        << "allocation " << n << ": the store and the call's outcome disagree;" << trail;
    EXPECT_FALSE(std::filesystem::exists(platform_.StatusFile() + ".tmp"))
        << "allocation " << n << ": temporary store file left behind";
    if (run.badAlloc) {
      EXPECT_TRUE(launches.empty())
          << "allocation " << n << ": Handler reported a failure after notifying;" << trail;
    }
    if (run.failed && run.completed) {
      // Only the launch may absorb a failure, as its -1 result, which the
      // plug-in does not read: the status stays, the notification is lost.
      EXPECT_TRUE(launches.size() == 1 && launches[0].result == -1)
          << "allocation " << n << ": the failure was swallowed below Handler;" << trail;
      ++absorbed;
    }
    if (!run.failed) {
      EXPECT_TRUE(run.completed) << "run " << n << " without a failure: " << run.other;
      EXPECT_EQ(status, 3) << "run " << n << " without a failure";
      EXPECT_TRUE(launches.size() == 1 && launches[0].result == 0) << trail;
    }
    for (const spy::LaunchCall& call : launches) {
      launched_ += call.result == 0 ? 1 : 0;
    }
    spy::Reset();
    return run;
  });
  Report(sweep);
  ::testing::Test::RecordProperty("absorbed_by_launch", static_cast<int>(absorbed));
  EXPECT_GT(sweep.failed, 0u);
  EXPECT_EQ(platform_.Notifications(launched_).size(), launched_)
      << "every launch that reported success delivered, and no other did";
}

// --- The support layer, linked as another module links it. ---------------

struct ErrorRow : testenv::NamedRow<ErrorRow> {
  bool withReason;
};

class ErrorAllocTest : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(ErrorAllocTest, ConstructionPassesBadAllocOnAndLeavesNoObject) {
  const std::string reason = "a reason long enough to live on the heap, data={\"a\":1}";
  const std::string composed = GetParam().withReason
                                   ? "VakoTrovik error, code=120, reason=[" + reason + "]"
                                   : "VakoTrovik error, code=120";
  const SweepResult sweep = Sweep([&](std::size_t n) {
    std::optional<vakotrovik::Error> made;
    Outcome run = RunFailing(n, [&] {
      if (GetParam().withReason) {
        made.emplace(vakotrovik::Error::INVALID_PARAMETER, reason);
      } else {
        made.emplace(vakotrovik::Error::INVALID_PARAMETER);
      }
    });
    ExpectVerdict(run, n, "");
    if (run.failed) {
      EXPECT_FALSE(made.has_value());
    } else if (made.has_value()) {
      EXPECT_EQ(made->std::runtime_error::what(), composed);
      EXPECT_EQ(made->GetReason(), GetParam().withReason ? reason : "");
    }
    return run;
  });
  Report(sweep);
  EXPECT_GT(sweep.failed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Constructors, ErrorAllocTest,
                         ::testing::Values(ErrorRow{"CodeOnly", false},
                                           ErrorRow{"CodeAndReason", true}),
                         testenv::RowName());

// A required read: `reason` is the Error it ends in, or null when it reads
// `value` (as text).
struct ReaderRow : testenv::NamedRow<ReaderRow> {
  bool asString;  // GetJsonValue<std::string>, else GetJsonValue<int>
  const char* payload;
  const char* key;
  const char* reason;
  const char* value;
  bool allocates;
};

class ReaderAllocTest : public ::testing::TestWithParam<ReaderRow> {
 protected:
  template <typename T>
  SweepResult SweepRead(const T& untouched, const std::string& expected) {
    const ReaderRow& row = GetParam();
    const Json::Value payload = ParseJson(row.payload);
    const std::string key = row.key;
    const std::string normal =
        row.reason == nullptr ? "" : std::string("vakotrovik::Error 120: ") + row.reason;
    return Sweep([&](std::size_t n) {
      T out = untouched;
      Outcome run = RunFailing(n, [&] { vakotrovik::GetJsonValue<T>(out, payload, key, true); });
      ExpectVerdict(run, n, normal);
      if (run.failed || row.reason != nullptr) {
        EXPECT_EQ(out, untouched) << "allocation " << n << ": the output was written";
      } else {
        EXPECT_EQ(Json::Value(out).asString(), expected);
      }
      return run;
    });
  }
};

TEST_P(ReaderAllocTest, FailurePassesBadAllocOnAndLeavesTheOutputAlone) {
  const ReaderRow& row = GetParam();
  const SweepResult sweep = row.asString
                                ? SweepRead<std::string>("untouched, and long enough for the heap",
                                                         row.value == nullptr ? "" : row.value)
                                : SweepRead<int>(-7, row.value == nullptr ? "" : row.value);
  Report(sweep);
  if (row.allocates) {
    EXPECT_GT(sweep.failed, 0u);
  }
}

constexpr char kLongPath[] = "/volume1/music/albums/a.flac";

INSTANTIATE_TEST_SUITE_P(
    Reasons, ReaderAllocTest,
    ::testing::Values(
        ReaderRow{"StringNotAnObject", true, R"(["/volume1/music/albums/a.flac",{"k":[1,2]}])",
                  "path", R"(Not an object, data=["/volume1/music/albums/a.flac",{"k":[1,2]}])",
                  nullptr, true},
        ReaderRow{"StringMissing", true, R"({"Path":"/volume1/music/albums/a.flac","n":[1]})",
                  "path",
                  R"(Missing property: path, data={"Path":"/volume1/music/albums/a.flac","n":[1]})",
                  nullptr, true},
        ReaderRow{"StringWrongType", true, R"({"path":{"p":"/volume1/music/albums/a.flac"}})",
                  "path", R"(Not a string, data={"path":{"p":"/volume1/music/albums/a.flac"}})",
                  nullptr, true},
        ReaderRow{"StringRead", true, R"({"path":"/volume1/music/albums/a.flac"})", "path", nullptr,
                  kLongPath, true},
        ReaderRow{"IntNotAnObject", false, R"("/volume1/music/albums/a.flac")", "count",
                  R"(Not an object, data="/volume1/music/albums/a.flac")", nullptr, true},
        ReaderRow{"IntMissing", false, R"({"count_of_things":7})", "count",
                  R"(Missing property: count, data={"count_of_things":7})", nullptr, true},
        ReaderRow{"IntWrongType", false, R"({"count":"seven, and a long tail"})", "count",
                  R"(Not a string, data={"count":"seven, and a long tail"})", nullptr, true},
        // Reading an int copies nothing: no allocation to fail.
        ReaderRow{"IntRead", false, R"({"count":7})", "count", nullptr, "7", false}),
    testenv::RowName());

// A merge; `alias` names the target member that is the change value itself
// (the merge then works on a copy), or is null for a separate change value.
struct MergeRow : testenv::NamedRow<MergeRow> {
  const char* target;
  const char* changes;
  const char* alias;
  const char* expected;
};

class MergeAllocTest : public ::testing::TestWithParam<MergeRow> {};

// Nothing is rolled back, so a failed merge may leave the target part
// merged, but never corrupt: it is a sound value, and merging the same
// changes again completes it.
TEST_P(MergeAllocTest, FailureLeavesASoundTargetThatAFullMergeCompletes) {
  const MergeRow& row = GetParam();
  const Json::Value expected = ParseJson(row.expected);
  Json::StreamWriterBuilder compact;
  compact["indentation"] = "";
  const SweepResult sweep = Sweep([&](std::size_t n) {
    Json::Value target = ParseJson(row.target);
    const Json::Value separate = row.alias == nullptr ? ParseJson(row.changes) : Json::Value();
    const Json::Value& changes = row.alias == nullptr ? separate : target[row.alias];
    const Json::Value original = changes;
    Outcome run = RunFailing(n, [&] { vakotrovik::JsonApplyChanges(target, changes); });
    ExpectVerdict(run, n, "");
    if (run.failed) {
      const std::string text = Json::writeString(compact, target);
      EXPECT_EQ(ParseJson(text), target) << "allocation " << n << ": unsound target " << text;
      vakotrovik::JsonApplyChanges(target, original);
    }
    EXPECT_EQ(target, expected) << "allocation " << n << ": " << Json::writeString(compact, target);
    return run;
  });
  Report(sweep);
  EXPECT_GT(sweep.failed, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, MergeAllocTest,
    ::testing::Values(
        MergeRow{"Separate",
                 R"({"keep":"kept, and long enough for the heap",
                     "obj":{"a":"x","b":[1,2],"gone":true,"deep":{"k":1}},
                     "arr":[1,2,3],"scalar":"s","del":"d"})",
                 R"({"obj":{"a":{"nested":"now an object, long enough"},"b":[3,{"in":"array"}],
                            "gone":null,"deep":{"k":null,"m":[null]},"new":{"n":{"m":1}}},
                     "arr":["replaced whole, long enough"],"del":null,
                     "scalar":{"now":"an object"},"add":"a new member, long enough",
                     "empty":{},"nulls":{"x":null}})",
                 nullptr,
                 R"({"keep":"kept, and long enough for the heap",
                     "obj":{"a":{"nested":"now an object, long enough"},"b":[3,{"in":"array"}],
                            "deep":{"m":[null]},"new":{"n":{"m":1}}},
                     "arr":["replaced whole, long enough"],"scalar":{"now":"an object"},
                     "add":"a new member, long enough","empty":null,"nulls":null})"},
        // The changes live in the target and write into themselves.
        MergeRow{"ChangesInsideTheTarget",
                 R"({"patch":{"patch":{"deep":{"x":"written into the changes themselves"}},
                              "list":[1,2,3],"drop":null,"keep":{"k":"v"}},
                     "drop":"dropped, and long enough for the heap",
                     "list":"replaced by an array"})",
                 nullptr, "patch",
                 R"({"patch":{"patch":{"deep":{"x":"written into the changes themselves"}},
                              "list":[1,2,3],"drop":null,"keep":{"k":"v"},
                              "deep":{"x":"written into the changes themselves"}},
                     "keep":{"k":"v"},"list":[1,2,3]})"},
        // The changes remove themselves from the target, which has too many
        // members for a walk: the merge goes on from what it took out.
        MergeRow{"ChangesThatRemoveThemselves",
                 R"({"patch":{"patch":null,"note":"written after the changes are gone"},
                     "a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10,"k":11,"l":12})",
                 nullptr, "patch",
                 R"({"note":"written after the changes are gone",
                     "a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10,"k":11,"l":12})"}),
    testenv::RowName());

TEST(ArrayAllocTest, Vec2JsonArrPassesBadAllocOnAndGivesNoResult) {
  const std::vector<std::string> values = {"short", "a string long enough for the heap", "",
                                           "another string past the inline buffer"};
  const Json::Value expected = ParseJson(R"(["short","a string long enough for the heap","",
                    "another string past the inline buffer"])");
  const SweepResult sweep = Sweep([&](std::size_t n) {
    Json::Value out;
    Outcome run = RunFailing(n, [&] { out = vakotrovik::Vec2JsonArr(values); });
    ExpectVerdict(run, n, "");
    if (run.failed) {
      EXPECT_TRUE(out.isNull()) << "allocation " << n << ": a result came out";
    } else {
      EXPECT_EQ(out, expected);
    }
    return run;
  });
  Report(sweep);
  EXPECT_GT(sweep.failed, 0u);
}

TEST(ArrayAllocTest, JsonArr2VecPassesBadAllocOnAndGivesNoResult) {
  const Json::Value array = ParseJson(
      R"(["a string long enough for the heap",12,{"o":1},true,"short",[1],null,
          "another string past the inline buffer"])");
  const std::vector<std::string> expected = {
      "a string long enough for the heap",    "12", "true", "short", "",
      "another string past the inline buffer"};
  const SweepResult sweep = Sweep([&](std::size_t n) {
    std::vector<std::string> out;
    Outcome run = RunFailing(n, [&] { out = vakotrovik::JsonArr2Vec<std::string>(array); });
    ExpectVerdict(run, n, "");
    if (run.failed) {
      EXPECT_TRUE(out.empty()) << "allocation " << n << ": a result came out";
    } else {
      EXPECT_EQ(out, expected);
    }
    return run;
  });
  Report(sweep);
  EXPECT_GT(sweep.failed, 0u);
}

// --- The launcher's own entries, past the spy. ----------------------------

// libvakocore's own definition of `name`: the spy, linked ahead of it,
// takes the calls made by that name.
template <typename Fn>
Fn LauncherEntry(const char* name) {
  void* library = dlopen("libvakocore.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) {
    return nullptr;
  }
  void* entry = dlsym(library, name);
  dlclose(library);
  return reinterpret_cast<Fn>(entry);
}

struct LaunchRow : testenv::NamedRow<LaunchRow> {
  bool list;  // VLIBCExecl, else VLIBCExecv
  int flags;  // launched with by no other test of this program
};

class LaunchAllocTest : public ::testing::TestWithParam<LaunchRow> {};

// No exception crosses the C entries: a launch out of memory is -1 with
// ENOMEM, errno as it says, and starts nothing. The one block a launch
// keeps is the request of its flags, made at their first launch and kept
// for the life of the process; nothing else stays.
TEST_P(LaunchAllocTest, OutOfMemoryIsMinusOneWithEnomemAndStartsNothing) {
  const LaunchRow& row = GetParam();
  using Execl = int (*)(const char*, int, ...);
  using Execv = int (*)(const char*, int, const char* const*);
  const auto execl = LauncherEntry<Execl>("VLIBCExecl");
  const auto execv = LauncherEntry<Execv>("VLIBCExecv");
  ASSERT_NE(execl, nullptr) << dlerror();
  ASSERT_NE(execv, nullptr) << dlerror();
  const char* const args[] = {"-c", "exit 7", nullptr};
  std::size_t failed = 0;
  bool made = false;
  for (std::size_t n = 1; n <= kMaxPoints; ++n) {
    const long blocks = failnew::LiveBlocks();
    int status = 0;
    int error = 0;
    const Outcome run = RunFailing(n, [&] {
      errno = EDOM;
      status = row.list ? execl("/bin/sh", row.flags, args[0], args[1], args[2])
                        : execv("/bin/sh", row.flags, args);
      error = errno;
    });
    const long kept = failnew::LiveBlocks() - blocks;
    ASSERT_TRUE(run.completed) << "allocation " << n << ": " << run.other;
    if (run.failed) {
      EXPECT_EQ(status, -1) << "allocation " << n;
      EXPECT_EQ(error, ENOMEM) << "allocation " << n;
      EXPECT_EQ(kept, 0) << "allocation " << n << ": blocks left";
      ++failed;
    } else {
      EXPECT_EQ(status, 7) << "run " << n << " without a failure";
      EXPECT_EQ(error, EDOM) << "run " << n << " without a failure";
      EXPECT_EQ(kept, made ? 0 : 1) << "run " << n << ": blocks left beside the request";
      made = true;
    }
    errno = 0;
    EXPECT_TRUE(waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD)
        << "allocation " << n << ": a child left";
    if (!run.reached) {
      break;
    }
  }
  EXPECT_TRUE(made) << "the launch still allocates after " << kMaxPoints << " points";
  EXPECT_GT(failed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Entries, LaunchAllocTest,
                         ::testing::Values(LaunchRow{"List", true, VLIBC_EXEC_STDOUT_NULL},
                                           LaunchRow{"Array", false, VLIBC_EXEC_STDERR_NULL}),
                         testenv::RowName());

}  // namespace
