// Paired-block timing, shared by the benchmark programs: blocks of a candidate
// and of its reference alternate, and the figure is the median of the ratios
// of each pair, which a noisy shared machine disturbs far less than either
// side's own time.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <functional>

namespace vakobench {

// One side of a comparison. `block` is timed and does `Plan::ops` operations;
// `refill`, when set, runs untimed before every block and restores what the
// block consumes or frees what it produced.
struct Side {
  std::function<void()> block;
  std::function<void()> refill;
};

// How long a comparison runs: block pairs until `seconds` have passed, at
// least `minPairs` and at most `maxPairs` of them, after `warmUpPairs`.
struct Plan {
  std::size_t ops;
  std::size_t warmUpPairs;
  std::size_t minPairs;
  std::size_t maxPairs;
  double seconds;
};

// The whole measurement as one benchmark iteration (register with
// Iterations(1)). The side that goes first alternates, so a drift of the
// machine's speed favours neither. Sets the counters "ratio" (the median of
// candidate ns/op over reference ns/op), "cand_ns", `referenceCounter` (the
// medians of each side's ns/op) and "pairs".
void MeasurePairs(benchmark::State& state, const Plan& plan, Side candidate, Side reference,
                  const char* referenceCounter);

}  // namespace vakobench
