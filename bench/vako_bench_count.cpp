// Instruction counting for every benchmark: N operations of exactly one side
// of one scenario, inside vako_bench_measured, so callgrind_ratio.sh counts
// that side's work alone.
//
// usage: vako_bench_count SCENARIO SIDE N [--dry]
//        vako_bench_count --list
// --dry does everything but the N operations (the set-up and the warm-up),
// for a whole-program baseline; only for scenarios whose sides restore
// nothing between operations, since what a merge leaves is freed by the next
// restore and a run without merges would free something else.
// --list prints, one line a scenario: its name, its default N, whether the
// driver runs it by default and whether it takes --dry (1 or 0 each), its
// sides and its ratios, as
//   NAME N DEFAULT DRY SIDE,SIDE,... LABEL=SIDE/SIDE,...
// What an operation consumes (the merge's target) or produces (a copy, the
// converted vector or array) is restored or freed before it, outside the
// measured function.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_util.h"
#include "common/json_util_unguarded.h"
#include "common/json_value.h"
#include "merge_cases.h"
#include "scenarios.h"
#include "vakohost/plugin.h"

// The one function callgrind collects in (--toggle-collect); C linkage keeps
// its name plain, noinline keeps it a function of its own. A side that
// restores nothing runs all its operations in one call, one that does runs
// one operation a call.
extern "C" __attribute__((noinline)) void vako_bench_measured(void (*op)(void*), void* context,
                                                              long count) {
  for (long i = 0; i < count; ++i) {
    op(context);
  }
  benchmark::ClobberMemory();
}

namespace {

// One side, ready to run: the operation, what it works on, and what to
// restore before each operation (nullptr: nothing).
struct Prepared {
  void (*op)(void*);
  void* context;
  void (*refill)(void*);
};

void Run(const Prepared& side, long warmUp, long ops, bool dry) {
  if (dry && side.refill != nullptr) {
    throw std::invalid_argument("--dry: this side restores what it works on between operations");
  }
  for (long i = 0; i < warmUp; ++i) {
    if (side.refill != nullptr) side.refill(side.context);
    side.op(side.context);
  }
  if (side.refill == nullptr) {
    if (!dry) vako_bench_measured(side.op, side.context, ops);
    return;
  }
  for (long i = 0; i < ops; ++i) {
    side.refill(side.context);
    vako_bench_measured(side.op, side.context, 1);
  }
}

// --- The typed readers and Handler (scenarios.h) ---------------------------

constexpr long kCallWarmUp = 1000;

// Each side behind the same kind of pointer, so the loop around the calls is
// identical for both and cancels out of the ratio.
template <typename T>
void CallCandidate(void* context) {
  auto* c = static_cast<vakobench::ReaderCase<T>*>(context);
  vakotrovik::GetJsonValue<T>(c->out, c->object, c->key, true);
  benchmark::DoNotOptimize(c->out);
}

template <typename T>
void CallFloor(void* context) {
  auto* c = static_cast<vakobench::ReaderCase<T>*>(context);
  vakobench::ReadFloor<T>(c->out, c->object, c->key);
  benchmark::DoNotOptimize(c->out);
}

template <typename T>
void CallThreeLookups(void* context) {
  auto* c = static_cast<vakobench::ReaderCase<T>*>(context);
  vakobench::ReadThreeLookups<T>(c->out, c->object, c->key);
  benchmark::DoNotOptimize(c->out);
}

template <typename T>
void RunReader(const std::string& side, long ops, bool dry) {
  {
    const vakohost::Plugin plugin(vakobench::PluginPath());
    vakobench::VerifyScenarios(plugin.Handler());
  }
  vakobench::ReaderCase<T> c = vakobench::MakeReaderCase<T>();
  void (*call)(void*) = nullptr;
  if (side == "candidate") {
    call = CallCandidate<T>;
  } else if (side == "floor") {
    call = CallFloor<T>;
  } else if (side == "three") {
    call = CallThreeLookups<T>;
  } else {
    throw std::invalid_argument("no side \"" + side + "\"");
  }
  Run({call, &c, nullptr}, kCallWarmUp, ops, dry);
}

struct HandlerContext {
  HandlerFn handler;
  vakobench::HandlerCase payload;
};

void CallHandler(void* context) {
  auto* c = static_cast<HandlerContext*>(context);
  c->handler(c->payload.event, c->payload.data);
}

void CallHandlerFloor(void* context) {
  auto* c = static_cast<HandlerContext*>(context);
  bool crashed = vakobench::HandlerFloor(c->payload.event, c->payload.data);
  benchmark::DoNotOptimize(crashed);
}

void RunHandler(const std::string& side, long ops, bool dry) {
  const vakohost::Plugin plugin(vakobench::PluginPath());
  vakobench::VerifyScenarios(plugin.Handler());
  HandlerContext c{plugin.Handler(), vakobench::MakeHandlerCase()};
  if (side == "candidate") {
    Run({CallHandler, &c, nullptr}, kCallWarmUp, ops, dry);
  } else if (side == "floor") {
    Run({CallHandlerFloor, &c, nullptr}, kCallWarmUp, ops, dry);
  } else {
    throw std::invalid_argument("no side \"" + side + "\"");
  }
}

// --- The merge and the conversions (merge_cases.h) -------------------------

constexpr long kMergeWarmUp = 3;
constexpr std::size_t kConversionStrings = 100000;

struct MergeContext {
  vakomerge::MergeCase c;
  Json::Value target;
  nlohmann::json peerTarget;
  Json::Value copy;
  std::size_t sum = 0;
  std::vector<std::string> strings;
  Json::Value stringArray;
  std::vector<std::string> vectorOut;
  Json::Value arrayOut;
};

MergeContext& Of(void* context) { return *static_cast<MergeContext*>(context); }

// As in the timed program, the old document is freed before the fresh copy
// is made.
void RefillTarget(void* context) {
  MergeContext& x = Of(context);
  x.target = Json::Value();
  x.target = x.c.target;
}

void RefillPeerTarget(void* context) {
  MergeContext& x = Of(context);
  x.peerTarget = nlohmann::json();
  x.peerTarget = x.c.peerTarget;
}

void FreeCopy(void* context) { Of(context).copy = Json::Value(); }
void FreeVector(void* context) { std::vector<std::string>().swap(Of(context).vectorOut); }
void FreeArray(void* context) { Of(context).arrayOut = Json::Value(); }

struct MergeSide {
  const char* name;
  void (*op)(void*);
  void (*refill)(void*);
};

const MergeSide kMergeSides[] = {
    {"candidate", [](void* p) { vakotrovik::JsonApplyChanges(Of(p).target, Of(p).c.changes); },
     RefillTarget},
    {"peer", [](void* p) { vakomerge::PeerMerge(Of(p).peerTarget, Of(p).c.peerChanges); },
     RefillPeerTarget},
    {"wordforword", [](void* p) { vakomerge::WordForWordMerge(Of(p).target, Of(p).c.changes); },
     RefillTarget},
    {"noguards",
     [](void* p) { vakotrovik::JsonApplyChangesWithoutGuards(Of(p).target, Of(p).c.changes); },
     RefillTarget},
    {"walk", [](void* p) { Of(p).sum += vakomerge::WalkOnce(Of(p).c.changes); }, nullptr},
    {"copy", [](void* p) { Of(p).copy = Of(p).c.changes; }, FreeCopy},
};

const MergeSide kConversionSides[] = {
    {"arr2vec",
     [](void* p) { Of(p).vectorOut = vakotrovik::JsonArr2Vec<std::string>(Of(p).stringArray); },
     FreeVector},
    {"arr2vec_hand",
     [](void* p) { Of(p).vectorOut = vakomerge::ArrayToVectorByHand(Of(p).stringArray); },
     FreeVector},
    {"vec2arr",
     [](void* p) { Of(p).arrayOut = vakotrovik::Vec2JsonArr<std::string>(Of(p).strings); },
     FreeArray},
    {"vec2arr_hand",
     [](void* p) { Of(p).arrayOut = vakomerge::VectorToArrayByHand(Of(p).strings); }, FreeArray},
};

template <std::size_t kCount>
const MergeSide& SideNamed(const MergeSide (&sides)[kCount], const std::string& name) {
  for (const MergeSide& side : sides) {
    if (name == side.name) return side;
  }
  throw std::invalid_argument("no side \"" + name + "\"");
}

void RunMerge(const char* caseName, const std::string& sideName, long ops, bool dry) {
  const MergeSide& side = SideNamed(kMergeSides, sideName);
  MergeContext context;
  context.c = vakomerge::MakeCase(caseName);
  vakomerge::VerifyCase(context.c);
  Run({side.op, &context, side.refill}, kMergeWarmUp, ops, dry);
  benchmark::DoNotOptimize(context.sum);
}

void RunConversion(const std::string& sideName, long ops, bool dry) {
  const MergeSide& side = SideNamed(kConversionSides, sideName);
  MergeContext context;
  context.strings = vakomerge::MakePathStrings(kConversionStrings);
  vakomerge::VerifyConversions(context.strings);
  context.stringArray = vakomerge::VectorToArrayByHand(context.strings);
  Run({side.op, &context, side.refill}, kMergeWarmUp, ops, dry);
}

// --- Every scenario ---------------------------------------------------------

// One scenario: what the driver needs to know of it (--list) and how to run
// one of its sides. A new scenario is one more row.
struct Scenario {
  const char* name;
  long defaultOps;
  bool byDefault;
  bool dry;            // no side restores anything between operations
  const char* sides;   // comma-separated
  const char* ratios;  // LABEL=NUMERATOR/DENOMINATOR, comma-separated
  std::function<void(const std::string& side, long ops, bool dry)> run;
};

constexpr char kReaderSides[] = "candidate,floor,three";
constexpr char kReaderRatios[] = "ratio=candidate/floor,ratio3=three/floor";
constexpr char kMergeSideNames[] = "candidate,peer,wordforword,noguards,walk,copy";
constexpr char kMergeRatios[] =
    "ratio=candidate/peer,ratio_wfw=wordforword/peer,ratio_ng=noguards/peer,"
    "guards=candidate/noguards,over_walk=candidate/walk,over_copy=candidate/copy";

std::function<void(const std::string&, long, bool)> Merge(const char* caseName) {
  return [caseName](const std::string& side, long ops, bool dry) {
    RunMerge(caseName, side, ops, dry);
  };
}

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"string", 20000, true, true, kReaderSides, kReaderRatios, RunReader<std::string>},
      {"bool", 20000, true, true, kReaderSides, kReaderRatios, RunReader<bool>},
      {"int", 20000, true, true, kReaderSides, kReaderRatios, RunReader<int>},
      {"uint", 20000, true, true, kReaderSides, kReaderRatios, RunReader<unsigned int>},
      {"int64", 20000, true, true, kReaderSides, kReaderRatios, RunReader<long long>},
      {"double", 20000, true, true, kReaderSides, kReaderRatios, RunReader<double>},
      {"handler", 20000, true, true, "candidate,floor", "ratio=candidate/floor", RunHandler},
      {"merge-small", 2000, false, false, kMergeSideNames, kMergeRatios, Merge("small")},
      {"merge-medium", 100, true, false, kMergeSideNames, kMergeRatios, Merge("medium")},
      {"merge-large", 2, false, false, kMergeSideNames, kMergeRatios, Merge("large")},
      {"conversions", 5, false, false, "arr2vec,arr2vec_hand,vec2arr,vec2arr_hand",
       "arr2vec=arr2vec/arr2vec_hand,vec2arr=vec2arr/vec2arr_hand", RunConversion},
  };
  return scenarios;
}

long ParseOps(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0) {
    throw std::invalid_argument(std::string("N must be a count >= 0, not \"") + text + "\"");
  }
  return value;
}

int Usage() {
  std::fprintf(stderr,
               "usage: vako_bench_count SCENARIO SIDE N [--dry]\n"
               "       vako_bench_count --list\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 2 && std::string(argv[1]) == "--list") {
      for (const Scenario& s : Scenarios()) {
        std::printf("%s %ld %d %d %s %s\n", s.name, s.defaultOps, s.byDefault ? 1 : 0,
                    s.dry ? 1 : 0, s.sides, s.ratios);
      }
      return EXIT_SUCCESS;
    }
    const bool dry = argc == 5 && std::string(argv[4]) == "--dry";
    if (argc != 4 && !dry) {
      return Usage();
    }
    const std::string name = argv[1];
    for (const Scenario& s : Scenarios()) {
      if (name == s.name) {
        s.run(argv[2], ParseOps(argv[3]), dry);
        return EXIT_SUCCESS;
      }
    }
    throw std::invalid_argument("no scenario \"" + name + "\" (--list names them)");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vako_bench_count: %s\n", e.what());
    return EXIT_FAILURE;
  }
}
