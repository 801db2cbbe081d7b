// Instruction counting: N operations of exactly one side, each inside
// vako_merge_measured, so callgrind_merge.sh counts that side's work alone.
//
// usage: vako_merge_count SIDE CASE ITERATIONS
//   SIDE  candidate | peer | wordforword | noguards | walk | copy  (CASE: small | medium | large)
//         arr2vec | arr2vec_hand | vec2arr | vec2arr_hand          (CASE: strings)
// What an operation consumes (the merge's target) or produces (a copy, the
// converted vector or array) is restored or freed before it, outside the
// measured function; a warm-up of a few operations runs first.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_util.h"
#include "merge_cases.h"

namespace {

constexpr std::size_t kConversionStrings = 100000;

struct Context {
  const vakomerge::MergeCase* c = nullptr;
  Json::Value target;
  nlohmann::json peerTarget;
  Json::Value copy;
  std::size_t sum = 0;
  std::vector<std::string> strings;
  Json::Value stringArray;
  std::vector<std::string> vectorOut;
  Json::Value arrayOut;
};

// What a side restores untimed before each operation. As in the timed
// program, the old document is freed before the fresh copy is made.
enum class Refill { kTarget, kPeerTarget, kCopy, kNothing, kVectorOut, kArrayOut };

struct SideEntry {
  const char* name;
  bool conversion;
  Refill refill;
  void (*op)(Context&);
};

const SideEntry kSides[] = {
    {"candidate", false, Refill::kTarget,
     [](Context& x) { vakotrovik::JsonApplyChanges(x.target, x.c->changes); }},
    {"peer", false, Refill::kPeerTarget,
     [](Context& x) { vakomerge::PeerMerge(x.peerTarget, x.c->peerChanges); }},
    {"wordforword", false, Refill::kTarget,
     [](Context& x) { vakomerge::WordForWordMerge(x.target, x.c->changes); }},
    {"noguards", false, Refill::kTarget,
     [](Context& x) { vakotrovik::JsonApplyChangesWithoutGuards(x.target, x.c->changes); }},
    {"walk", false, Refill::kNothing,
     [](Context& x) { x.sum += vakomerge::WalkOnce(x.c->changes); }},
    {"copy", false, Refill::kCopy, [](Context& x) { x.copy = x.c->changes; }},
    {"arr2vec", true, Refill::kVectorOut,
     [](Context& x) { x.vectorOut = vakotrovik::JsonArr2Vec<std::string>(x.stringArray); }},
    {"arr2vec_hand", true, Refill::kVectorOut,
     [](Context& x) { x.vectorOut = vakomerge::ArrayToVectorByHand(x.stringArray); }},
    {"vec2arr", true, Refill::kArrayOut,
     [](Context& x) { x.arrayOut = vakotrovik::Vec2JsonArr<std::string>(x.strings); }},
    {"vec2arr_hand", true, Refill::kArrayOut,
     [](Context& x) { x.arrayOut = vakomerge::VectorToArrayByHand(x.strings); }},
};

const SideEntry& SideNamed(const std::string& name) {
  for (const SideEntry& side : kSides) {
    if (name == side.name) {
      return side;
    }
  }
  throw std::invalid_argument("no side \"" + name + "\"");
}

void Restore(Context& x, Refill refill) {
  switch (refill) {
    case Refill::kTarget:
      x.target = Json::Value();
      x.target = x.c->target;
      break;
    case Refill::kPeerTarget:
      x.peerTarget = nlohmann::json();
      x.peerTarget = x.c->peerTarget;
      break;
    case Refill::kCopy:
      x.copy = Json::Value();
      break;
    case Refill::kVectorOut:
      std::vector<std::string>().swap(x.vectorOut);
      break;
    case Refill::kArrayOut:
      x.arrayOut = Json::Value();
      break;
    case Refill::kNothing:
      break;
  }
}

constexpr long kWarmUp = 3;

}  // namespace

// The one function callgrind collects in (--toggle-collect); C linkage keeps
// its name plain, noinline keeps it a function of its own.
extern "C" __attribute__((noinline)) void vako_merge_measured(void (*op)(Context&),
                                                              Context* context) {
  op(*context);
  benchmark::ClobberMemory();
}

int main(int argc, char** argv) {
  try {
    if (argc != 4) {
      std::fprintf(stderr, "usage: vako_merge_count SIDE CASE ITERATIONS\n");
      return 2;
    }
    const SideEntry& side = SideNamed(argv[1]);
    const std::string caseName = argv[2];
    char* end = nullptr;
    const long iterations = std::strtol(argv[3], &end, 10);
    if (end == argv[3] || *end != '\0' || iterations < 0) {
      throw std::invalid_argument("bad iteration count \"" + std::string(argv[3]) + "\"");
    }
    Context context;
    vakomerge::MergeCase c;
    if (side.conversion) {
      if (caseName != "strings") {
        throw std::invalid_argument(std::string("side ") + side.name + " takes the case strings");
      }
      context.strings = vakomerge::MakePathStrings(kConversionStrings);
      vakomerge::VerifyConversions(context.strings);
      context.stringArray = vakomerge::VectorToArrayByHand(context.strings);
    } else {
      c = vakomerge::MakeCase(caseName);
      vakomerge::VerifyCase(c);
      context.c = &c;
    }
    for (long i = 0; i < kWarmUp; ++i) {
      Restore(context, side.refill);
      side.op(context);
    }
    for (long i = 0; i < iterations; ++i) {
      Restore(context, side.refill);
      vako_merge_measured(side.op, &context);
    }
    benchmark::DoNotOptimize(context.sum);
    std::printf("%s %s %ld\n", side.name, caseName.c_str(), iterations);
    return EXIT_SUCCESS;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vako_merge_count: %s\n", e.what());
    return EXIT_FAILURE;
  }
}
