// Timed benchmarks of the JSON merge and the array conversions: each
// candidate against its reference in alternating blocks, reported as the
// median of the per-block-pair time ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/json_util.h"
#include "merge_cases.h"

namespace {

using Clock = std::chrono::steady_clock;

// A merge consumes its target, so every timed block starts from fresh copies
// of the original made untimed just before it: both sides pay only for the
// merge (including freeing what it replaces or deletes), never for the copy.
// The merged documents are freed before the copies are made, so the copies
// take up the freed blocks and the merge meets an allocator holding few free
// blocks; copying first would leave it a free list the size of a whole
// document to sort, a cost of the set-up charged to whichever merge runs next.
template <typename Doc>
class Targets {
 public:
  Targets(const Doc& original, std::size_t count) : original_(&original), docs_(count) {}
  void Refill() {
    for (Doc& doc : docs_) {
      doc = Doc();
    }
    for (Doc& doc : docs_) {
      doc = *original_;
    }
  }
  std::vector<Doc>& Docs() { return docs_; }

 private:
  const Doc* original_;
  std::vector<Doc> docs_;
};

// One side of a comparison: `refill` (untimed) restores what `block` (timed,
// a fixed number of operations) consumes or produced.
struct Side {
  std::function<void()> refill;
  std::function<void()> block;
};

// Per benchmark: operations per block (so a block lasts well over the clock's
// resolution and under a burst of noise) and the wall time spent on pairs.
struct Plan {
  std::size_t ops;
  double seconds;
};

constexpr int kWarmUpPairs = 3;
constexpr std::size_t kMinPairs = 21;
constexpr std::size_t kMaxPairs = 20000;

double NanosPerOp(Side& side, std::size_t ops) {
  side.refill();
  benchmark::ClobberMemory();
  const auto start = Clock::now();
  side.block();
  benchmark::ClobberMemory();
  const auto stop = Clock::now();
  return std::chrono::duration<double, std::nano>(stop - start).count() / static_cast<double>(ops);
}

double Median(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// The whole measurement is one benchmark iteration: pairs of blocks until the
// plan's time is spent, the side that goes first alternating so a drift of
// the machine's speed favours neither.
void Alternate(benchmark::State& state, const Plan& plan, Side candidate, Side reference) {
  for (int i = 0; i < kWarmUpPairs; ++i) {
    NanosPerOp(candidate, plan.ops);
    NanosPerOp(reference, plan.ops);
  }
  std::vector<double> candidateNs;
  std::vector<double> referenceNs;
  std::vector<double> ratios;
  for (auto _ : state) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(plan.seconds));
    bool candidateFirst = true;
    while (ratios.size() < kMinPairs || (Clock::now() < deadline && ratios.size() < kMaxPairs)) {
      double c = 0;
      double r = 0;
      if (candidateFirst) {
        c = NanosPerOp(candidate, plan.ops);
        r = NanosPerOp(reference, plan.ops);
      } else {
        r = NanosPerOp(reference, plan.ops);
        c = NanosPerOp(candidate, plan.ops);
      }
      candidateFirst = !candidateFirst;
      candidateNs.push_back(c);
      referenceNs.push_back(r);
      ratios.push_back(c / r);
    }
  }
  state.counters["ratio"] = Median(ratios);
  state.counters["cand_ns"] = Median(candidateNs);
  state.counters["ref_ns"] = Median(referenceNs);
  state.counters["pairs"] = static_cast<double>(ratios.size());
}

Plan PlanFor(const vakomerge::MergeCase& c) {
  if (c.name == "small") {
    return {256, 2.0};
  }
  if (c.name == "medium") {
    return {8, 2.0};
  }
  return {1, 3.0};
}

using JsoncppMerge = void (*)(Json::Value&, const Json::Value&);

Side JsoncppSide(const vakomerge::MergeCase& c, std::size_t ops, JsoncppMerge merge) {
  auto targets = std::make_shared<Targets<Json::Value>>(c.target, ops);
  return {[targets] { targets->Refill(); },
          [targets, &c, merge] {
            for (Json::Value& target : targets->Docs()) {
              merge(target, c.changes);
            }
          }};
}

Side PeerSide(const vakomerge::MergeCase& c, std::size_t ops) {
  auto targets = std::make_shared<Targets<nlohmann::json>>(c.peerTarget, ops);
  return {[targets] { targets->Refill(); },
          [targets, &c] {
            for (nlohmann::json& target : targets->Docs()) {
              vakomerge::PeerMerge(target, c.peerChanges);
            }
          }};
}

Side WalkSide(const vakomerge::MergeCase& c, std::size_t ops) {
  return {[] {},
          [&c, ops] {
            std::size_t sum = 0;
            for (std::size_t i = 0; i < ops; ++i) {
              sum += vakomerge::WalkOnce(c.changes);
            }
            benchmark::DoNotOptimize(sum);
          }};
}

// The copies are freed untimed, as the merge's targets are.
Side CopySide(const vakomerge::MergeCase& c, std::size_t ops) {
  auto copies = std::make_shared<std::vector<Json::Value>>(ops);
  return {[copies] {
            for (Json::Value& copy : *copies) {
              copy = Json::Value();
            }
          },
          [copies, &c] {
            for (Json::Value& copy : *copies) {
              copy = c.changes;
            }
          }};
}

void SetCaseCounters(benchmark::State& state, const vakomerge::MergeCase& c) {
  state.counters["members"] = static_cast<double>(c.targetMembers);
  state.counters["changed"] = static_cast<double>(c.changeLeaves);
}

void ApplyChanges(Json::Value& target, const Json::Value& changes) {
  vakotrovik::JsonApplyChanges(target, changes);
}

// Goal 1: the library's merge against the peer's.
void BM_Merge(benchmark::State& state, const vakomerge::MergeCase* c) {
  const Plan plan = PlanFor(*c);
  Alternate(state, plan, JsoncppSide(*c, plan.ops, ApplyChanges), PeerSide(*c, plan.ops));
  SetCaseCounters(state, *c);
}

// For information: the literal algorithm on jsoncpp against the peer.
void BM_MergeWordForWord(benchmark::State& state, const vakomerge::MergeCase* c) {
  const Plan plan = PlanFor(*c);
  Alternate(state, plan, JsoncppSide(*c, plan.ops, vakomerge::WordForWordMerge),
            PeerSide(*c, plan.ops));
  SetCaseCounters(state, *c);
}

// For information: the library's merge without its check, against the peer.
void BM_MergeNoCheck(benchmark::State& state, const vakomerge::MergeCase* c) {
  const Plan plan = PlanFor(*c);
  Alternate(state, plan, JsoncppSide(*c, plan.ops, vakomerge::NoCheckMerge),
            PeerSide(*c, plan.ops));
  SetCaseCounters(state, *c);
}

// Goal 2: the merge over one walk of the change value, and over a copy of it.
void BM_MergeOverWalk(benchmark::State& state, const vakomerge::MergeCase* c) {
  const Plan plan = PlanFor(*c);
  Alternate(state, plan, JsoncppSide(*c, plan.ops, ApplyChanges), WalkSide(*c, plan.ops));
  SetCaseCounters(state, *c);
}

void BM_MergeOverCopy(benchmark::State& state, const vakomerge::MergeCase* c) {
  const Plan plan = PlanFor(*c);
  Alternate(state, plan, JsoncppSide(*c, plan.ops, ApplyChanges), CopySide(*c, plan.ops));
  SetCaseCounters(state, *c);
}

// Goal 4: what the aliasing check adds to the merge.
void BM_PreCheck(benchmark::State& state, const vakomerge::MergeCase* c) {
  const Plan plan = PlanFor(*c);
  Alternate(state, plan, JsoncppSide(*c, plan.ops, ApplyChanges),
            JsoncppSide(*c, plan.ops, vakomerge::NoCheckMerge));
  SetCaseCounters(state, *c);
}

// Goal 3: the conversions against the hand-written loops. The results are
// freed untimed on both sides.
constexpr Plan kConversionPlan{1, 2.5};

void BM_JsonArr2Vec(benchmark::State& state, const Json::Value* array) {
  auto candidateOut = std::make_shared<std::vector<std::string>>();
  auto referenceOut = std::make_shared<std::vector<std::string>>();
  Alternate(
      state, kConversionPlan,
      {[candidateOut] { std::vector<std::string>().swap(*candidateOut); },
       [candidateOut, array] { *candidateOut = vakotrovik::JsonArr2Vec<std::string>(*array); }},
      {[referenceOut] { std::vector<std::string>().swap(*referenceOut); },
       [referenceOut, array] { *referenceOut = vakomerge::ArrayToVectorByHand(*array); }});
}

void BM_Vec2JsonArr(benchmark::State& state, const std::vector<std::string>* values) {
  auto candidateOut = std::make_shared<Json::Value>();
  auto referenceOut = std::make_shared<Json::Value>();
  Alternate(
      state, kConversionPlan,
      {[candidateOut] { *candidateOut = Json::Value(); },
       [candidateOut, values] { *candidateOut = vakotrovik::Vec2JsonArr<std::string>(*values); }},
      {[referenceOut] { *referenceOut = Json::Value(); },
       [referenceOut, values] { *referenceOut = vakomerge::VectorToArrayByHand(*values); }});
}

template <typename Fn, typename Arg>
void Register(const std::string& name, Fn fn, const Arg* arg) {
  benchmark::RegisterBenchmark(name.c_str(), fn, arg)->Iterations(1)->Unit(benchmark::kMillisecond);
}

constexpr std::size_t kConversionStrings = 100000;

}  // namespace

int main(int argc, char** argv) {
  try {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      return EXIT_FAILURE;
    }
    std::map<std::string, vakomerge::MergeCase> cases;
    for (const char* name : {"small", "medium", "large"}) {
      vakomerge::MergeCase c = vakomerge::MakeCase(name);
      vakomerge::VerifyCase(c);
      cases.emplace(name, std::move(c));
    }
    const std::vector<std::string> strings = vakomerge::MakePathStrings(kConversionStrings);
    vakomerge::VerifyConversions(strings);
    const Json::Value stringArray = vakomerge::VectorToArrayByHand(strings);

    for (const char* name : {"small", "medium", "large"}) {
      Register(std::string("Merge/") + name, BM_Merge, &cases.at(name));
    }
    for (const char* name : {"small", "medium", "large"}) {
      Register(std::string("MergeWordForWord/") + name, BM_MergeWordForWord, &cases.at(name));
    }
    for (const char* name : {"medium", "large"}) {
      Register(std::string("MergeNoCheck/") + name, BM_MergeNoCheck, &cases.at(name));
    }
    for (const char* name : {"small", "medium", "large"}) {
      Register(std::string("MergeOverWalk/") + name, BM_MergeOverWalk, &cases.at(name));
    }
    for (const char* name : {"small", "medium", "large"}) {
      Register(std::string("MergeOverCopy/") + name, BM_MergeOverCopy, &cases.at(name));
    }
    for (const char* name : {"medium", "large"}) {
      Register(std::string("PreCheck/") + name, BM_PreCheck, &cases.at(name));
    }
    Register("JsonArr2Vec/100000", BM_JsonArr2Vec, &stringArray);
    Register("Vec2JsonArr/100000", BM_Vec2JsonArr, &strings);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return EXIT_SUCCESS;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vako_merge_bench: %s\n", e.what());
    return EXIT_FAILURE;
  }
}
