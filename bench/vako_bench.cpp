// Timed benchmarks: each candidate against its floor in alternating blocks of
// calls, reported as the median of the per-block-pair time ratios, which a
// noisy shared machine disturbs far less than either side's absolute time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "common/json_value.h"
#include "plugin_loader.h"
#include "scenarios.h"

namespace {

// Long enough to dwarf the clock reads, short enough that a burst of noise
// spoils only a few blocks.
constexpr int kCallsPerBlock = 2000;
constexpr int kWarmUpBlocks = 20;

// Block pairs per benchmark, each side kCallsPerBlock calls per pair: about a
// second for the readers and two for Handler on an idle machine.
constexpr benchmark::IterationCount kReaderPairs = 3000;
constexpr benchmark::IterationCount kHandlerPairs = 2000;

template <typename Call>
double NanosPerCall(Call& call) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCallsPerBlock; ++i) {
    call();
  }
  benchmark::ClobberMemory();
  const auto stop = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(stop - start).count() / kCallsPerBlock;
}

double Median(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// One benchmark iteration is one block pair. The side that runs first
// alternates, so a drift in machine speed does not favour either.
template <typename Candidate, typename Floor>
void Alternate(benchmark::State& state, Candidate candidate, Floor floor) {
  for (int i = 0; i < kWarmUpBlocks; ++i) {
    NanosPerCall(candidate);
    NanosPerCall(floor);
  }
  std::vector<double> candidateNs;
  std::vector<double> floorNs;
  std::vector<double> ratios;
  const auto pairs = static_cast<std::size_t>(state.max_iterations);
  candidateNs.reserve(pairs);
  floorNs.reserve(pairs);
  ratios.reserve(pairs);
  bool candidateFirst = true;
  for (auto _ : state) {
    double c = 0;
    double f = 0;
    if (candidateFirst) {
      c = NanosPerCall(candidate);
      f = NanosPerCall(floor);
    } else {
      f = NanosPerCall(floor);
      c = NanosPerCall(candidate);
    }
    candidateFirst = !candidateFirst;
    candidateNs.push_back(c);
    floorNs.push_back(f);
    ratios.push_back(c / f);
  }
  state.counters["ratio"] = Median(ratios);
  state.counters["cand_ns"] = Median(candidateNs);
  state.counters["floor_ns"] = Median(floorNs);
}

// GetJsonValue<T> as any caller outside the library reaches it.
template <typename T>
void BM_GetJsonValue(benchmark::State& state) {
  vakobench::ReaderCase<T> c = vakobench::MakeReaderCase<T>();
  T floorOut = T{};
  Alternate(
      state,
      [&] {
        vakotrovik::GetJsonValue<T>(c.out, c.object, c.key, true);
        benchmark::DoNotOptimize(c.out);
      },
      [&] {
        vakobench::ReadFloor<T>(floorOut, c.object, c.key);
        benchmark::DoNotOptimize(floorOut);
      });
}

// For information: the naive three-lookup reading against the same floor.
template <typename T>
void BM_ThreeLookups(benchmark::State& state) {
  vakobench::ReaderCase<T> c = vakobench::MakeReaderCase<T>();
  T floorOut = T{};
  Alternate(
      state,
      [&] {
        vakobench::ReadThreeLookups<T>(c.out, c.object, c.key);
        benchmark::DoNotOptimize(c.out);
      },
      [&] {
        vakobench::ReadFloor<T>(floorOut, c.object, c.key);
        benchmark::DoNotOptimize(floorOut);
      });
}

// Handler through the pointer dlsym gave, as the service calls it.
void BM_Handler(benchmark::State& state, HandlerFn handler) {
  const vakobench::HandlerCase c = vakobench::MakeHandlerCase();
  Alternate(
      state, [&] { handler(c.event, c.data); },
      [&] {
        bool crashed = vakobench::HandlerFloor(c.event, c.data);
        benchmark::DoNotOptimize(crashed);
      });
}

template <typename T>
void RegisterReader(const char* typeName) {
  benchmark::RegisterBenchmark((std::string("BM_GetJsonValue/") + typeName).c_str(),
                               BM_GetJsonValue<T>)
      ->Iterations(kReaderPairs)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((std::string("BM_ThreeLookups/") + typeName).c_str(),
                               BM_ThreeLookups<T>)
      ->Iterations(kReaderPairs)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const vakobench::LoadedPlugin plugin(vakobench::LoadedPlugin::DefaultPath());
    vakobench::VerifyScenarios(plugin.Handler());

    RegisterReader<std::string>("string");
    RegisterReader<bool>("bool");
    RegisterReader<int>("int");
    RegisterReader<unsigned int>("uint");
    RegisterReader<long long>("int64");
    RegisterReader<double>("double");
    benchmark::RegisterBenchmark("BM_Handler", BM_Handler, plugin.Handler())
        ->Iterations(kHandlerPairs)
        ->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      return EXIT_FAILURE;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return EXIT_SUCCESS;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vako_bench: %s\n", e.what());
    return EXIT_FAILURE;
  }
}
