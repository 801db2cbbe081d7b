// Paired-block timing; see paired_timing.h.
#include "paired_timing.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace vakobench {
namespace {

using Clock = std::chrono::steady_clock;

// Refilling ends before the first clock read, so its cost stays out of the figure. `ops` must
// match what one block really does, and must not be zero.
double NanosPerOp(Side& side, std::size_t ops) {
  if (side.refill) {
    side.refill();
  }
  benchmark::ClobberMemory();
  const auto start = Clock::now();
  side.block();
  // Makes the compiler treat the block's writes to memory as observed before the clock is read
  // again.
  benchmark::ClobberMemory();
  const auto stop = Clock::now();
  return std::chrono::duration<double, std::nano>(stop - start).count() / static_cast<double>(ops);
}

// Takes a copy because nth_element reorders. An even count gives the upper middle: 1, 2, 3, 4
// gives 3. The input must not be empty.
double Median(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace

void MeasurePairs(benchmark::State& state, const Plan& plan, Side candidate, Side reference,
                  const char* referenceCounter) {
  for (std::size_t i = 0; i < plan.warmUpPairs; ++i) {
    NanosPerOp(candidate, plan.ops);
    NanosPerOp(reference, plan.ops);
  }
  std::vector<double> candidateNs;
  std::vector<double> referenceNs;
  std::vector<double> ratios;
  candidateNs.reserve(plan.minPairs);
  referenceNs.reserve(plan.minPairs);
  ratios.reserve(plan.minPairs);
  for (auto _ : state) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(plan.seconds));
    bool candidateFirst = true;
    // The minimum is reached even past the deadline, and it must be at least one for the medians
    // to exist.
    while (ratios.size() < plan.minPairs ||
           (ratios.size() < plan.maxPairs && Clock::now() < deadline)) {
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
      // Pairs of 10/5, 12/12 and 30/10 ns give a median ratio of 2, though the medians 12 and 10
      // would give 1.2.
      ratios.push_back(c / r);
    }
  }
  state.counters["ratio"] = Median(ratios);
  state.counters["cand_ns"] = Median(candidateNs);
  state.counters[referenceCounter] = Median(referenceNs);
  state.counters["pairs"] = static_cast<double>(ratios.size());
}

}  // namespace vakobench
