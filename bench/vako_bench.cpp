// Timed benchmarks: each candidate against its floor in alternating blocks of
// calls (paired_timing.h), reported as the median of the per-pair ratios.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/json_value.h"
#include "paired_timing.h"
#include "scenarios.h"
#include "vakohost/plugin.h"

namespace {

// Long enough to dwarf the clock reads, short enough that a burst of noise
// spoils only a few blocks.
constexpr std::size_t kCallsPerBlock = 2000;

// Block pairs per benchmark, each side kCallsPerBlock calls per pair: about a
// second for the readers and two for Handler on an idle machine.
constexpr vakobench::Plan kReaderPlan{kCallsPerBlock, 20, 3000, 3000, 0.0};
constexpr vakobench::Plan kHandlerPlan{kCallsPerBlock, 20, 2000, 2000, 0.0};

// A block of kCallsPerBlock calls of `call`, as one side of a comparison.
template <typename Call>
vakobench::Side Calls(Call call) {
  return {[call]() mutable {
            for (std::size_t i = 0; i < kCallsPerBlock; ++i) {
              call();
            }
          },
          {}};
}

template <typename Candidate, typename Floor>
void Alternate(benchmark::State& state, const vakobench::Plan& plan, Candidate candidate,
               Floor floor) {
  vakobench::MeasurePairs(state, plan, Calls(candidate), Calls(floor), "floor_ns");
}

// GetJsonValue<T> as any caller outside the library reaches it.
template <typename T>
void BM_GetJsonValue(benchmark::State& state) {
  vakobench::ReaderCase<T> c = vakobench::MakeReaderCase<T>();
  T floorOut = T{};
  Alternate(
      state, kReaderPlan,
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
      state, kReaderPlan,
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
      state, kHandlerPlan, [&] { handler(c.event, c.data); },
      [&] {
        bool crashed = vakobench::HandlerFloor(c.event, c.data);
        benchmark::DoNotOptimize(crashed);
      });
}

template <typename T>
void RegisterReader(const char* typeName) {
  benchmark::RegisterBenchmark((std::string("BM_GetJsonValue/") + typeName).c_str(),
                               BM_GetJsonValue<T>)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((std::string("BM_ThreeLookups/") + typeName).c_str(),
                               BM_ThreeLookups<T>)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const vakohost::Plugin plugin(vakobench::PluginPath());
    vakobench::VerifyScenarios(plugin.Handler());

    RegisterReader<std::string>("string");
    RegisterReader<bool>("bool");
    RegisterReader<int>("int");
    RegisterReader<unsigned int>("uint");
    RegisterReader<long long>("int64");
    RegisterReader<double>("double");
    benchmark::RegisterBenchmark("BM_Handler", BM_Handler, plugin.Handler())
        ->Iterations(1)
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
