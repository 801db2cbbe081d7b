// Timed benchmarks of the JSON merge and the array conversions: each
// candidate against its reference in alternating blocks (paired_timing.h),
// reported as the median of the per-pair time ratios.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/json_util.h"
#include "common/json_util_unguarded.h"
#include "merge_cases.h"
#include "paired_timing.h"

namespace {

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

using vakobench::Side;

// Per case: operations per block (so a block lasts well over the clock's
// resolution and under a burst of noise) and the wall time spent on pairs.
vakobench::Plan PlanFor(const vakomerge::MergeCase& c) {
  if (c.name == "small") {
    return {256, 3, 21, 20000, 2.0};
  }
  if (c.name == "medium") {
    return {8, 3, 21, 20000, 2.0};
  }
  return {1, 3, 21, 20000, 3.0};
}

void Alternate(benchmark::State& state, const vakobench::Plan& plan, Side candidate,
               Side reference) {
  vakobench::MeasurePairs(state, plan, std::move(candidate), std::move(reference), "ref_ns");
}

using JsoncppMerge = void (*)(Json::Value&, const Json::Value&);

Side JsoncppSide(const vakomerge::MergeCase& c, std::size_t ops, JsoncppMerge merge) {
  auto targets = std::make_shared<Targets<Json::Value>>(c.target, ops);
  return {[targets, &c, merge] {
            for (Json::Value& target : targets->Docs()) {
              merge(target, c.changes);
            }
          },
          [targets] { targets->Refill(); }};
}

Side PeerSide(const vakomerge::MergeCase& c, std::size_t ops) {
  auto targets = std::make_shared<Targets<nlohmann::json>>(c.peerTarget, ops);
  return {[targets, &c] {
            for (nlohmann::json& target : targets->Docs()) {
              vakomerge::PeerMerge(target, c.peerChanges);
            }
          },
          [targets] { targets->Refill(); }};
}

Side WalkSide(const vakomerge::MergeCase& c, std::size_t ops) {
  return {[&c, ops] {
            std::size_t sum = 0;
            for (std::size_t i = 0; i < ops; ++i) {
              sum += vakomerge::WalkOnce(c.changes);
            }
            benchmark::DoNotOptimize(sum);
          },
          {}};
}

// The copies are freed untimed, as the merge's targets are.
Side CopySide(const vakomerge::MergeCase& c, std::size_t ops) {
  auto copies = std::make_shared<std::vector<Json::Value>>(ops);
  return {[copies, &c] {
            for (Json::Value& copy : *copies) {
              copy = c.changes;
            }
          },
          [copies] {
            for (Json::Value& copy : *copies) {
              copy = Json::Value();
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
  const vakobench::Plan plan = PlanFor(*c);
  Alternate(state, plan, JsoncppSide(*c, plan.ops, ApplyChanges), PeerSide(*c, plan.ops));
  SetCaseCounters(state, *c);
}

// For information: the literal algorithm on jsoncpp against the peer.
void BM_MergeWordForWord(benchmark::State& state, const vakomerge::MergeCase* c) {
  const vakobench::Plan plan = PlanFor(*c);
  Alternate(state, plan, JsoncppSide(*c, plan.ops, vakomerge::WordForWordMerge),
            PeerSide(*c, plan.ops));
  SetCaseCounters(state, *c);
}

// For information: the library's merge without its guards, against the peer.
void BM_MergeNoGuards(benchmark::State& state, const vakomerge::MergeCase* c) {
  const vakobench::Plan plan = PlanFor(*c);
  Alternate(state, plan, JsoncppSide(*c, plan.ops, vakotrovik::JsonApplyChangesWithoutGuards),
            PeerSide(*c, plan.ops));
  SetCaseCounters(state, *c);
}

// Goal 2: the merge over one walk of the change value, and over a copy of it.
void BM_MergeOverWalk(benchmark::State& state, const vakomerge::MergeCase* c) {
  const vakobench::Plan plan = PlanFor(*c);
  Alternate(state, plan, JsoncppSide(*c, plan.ops, ApplyChanges), WalkSide(*c, plan.ops));
  SetCaseCounters(state, *c);
}

void BM_MergeOverCopy(benchmark::State& state, const vakomerge::MergeCase* c) {
  const vakobench::Plan plan = PlanFor(*c);
  Alternate(state, plan, JsoncppSide(*c, plan.ops, ApplyChanges), CopySide(*c, plan.ops));
  SetCaseCounters(state, *c);
}

// Goal 4: what the aliasing guards add to the merge.
void BM_Guards(benchmark::State& state, const vakomerge::MergeCase* c) {
  const vakobench::Plan plan = PlanFor(*c);
  Alternate(state, plan, JsoncppSide(*c, plan.ops, ApplyChanges),
            JsoncppSide(*c, plan.ops, vakotrovik::JsonApplyChangesWithoutGuards));
  SetCaseCounters(state, *c);
}

// Goal 3: the conversions against the hand-written loops. The results are
// freed untimed on both sides.
constexpr vakobench::Plan kConversionPlan{1, 3, 21, 20000, 2.5};

void BM_JsonArr2Vec(benchmark::State& state, const Json::Value* array) {
  auto candidateOut = std::make_shared<std::vector<std::string>>();
  auto referenceOut = std::make_shared<std::vector<std::string>>();
  Alternate(
      state, kConversionPlan,
      {[candidateOut, array] { *candidateOut = vakotrovik::JsonArr2Vec<std::string>(*array); },
       [candidateOut] { std::vector<std::string>().swap(*candidateOut); }},
      {[referenceOut, array] { *referenceOut = vakomerge::ArrayToVectorByHand(*array); },
       [referenceOut] { std::vector<std::string>().swap(*referenceOut); }});
}

void BM_Vec2JsonArr(benchmark::State& state, const std::vector<std::string>* values) {
  auto candidateOut = std::make_shared<Json::Value>();
  auto referenceOut = std::make_shared<Json::Value>();
  Alternate(
      state, kConversionPlan,
      {[candidateOut, values] { *candidateOut = vakotrovik::Vec2JsonArr<std::string>(*values); },
       [candidateOut] { *candidateOut = Json::Value(); }},
      {[referenceOut, values] { *referenceOut = vakomerge::VectorToArrayByHand(*values); },
       [referenceOut] { *referenceOut = Json::Value(); }});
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
      Register(std::string("MergeNoGuards/") + name, BM_MergeNoGuards, &cases.at(name));
    }
    for (const char* name : {"small", "medium", "large"}) {
      Register(std::string("MergeOverWalk/") + name, BM_MergeOverWalk, &cases.at(name));
    }
    for (const char* name : {"small", "medium", "large"}) {
      Register(std::string("MergeOverCopy/") + name, BM_MergeOverCopy, &cases.at(name));
    }
    for (const char* name : {"medium", "large"}) {
      Register(std::string("Guards/") + name, BM_Guards, &cases.at(name));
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
