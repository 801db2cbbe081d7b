// Instruction counting: runs N calls of exactly one side of one scenario, so
// callgrind_ratio.sh can count each side's instructions per call.
//
// usage: vako_bench_count SCENARIO SIDE ITERATIONS
//   SCENARIO  string | bool | int | uint | int64 | double | handler
//   SIDE      candidate | floor | three (three: the readers only)
// Only the calls inside vako_bench_measured_loop are the measured work; the
// loading, the payloads and a warm-up run outside it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/json_value.h"
#include "scenarios.h"
#include "vakohost/plugin.h"

// The one function callgrind collects in (--toggle-collect); C linkage keeps
// its name plain. noinline keeps it a function of its own.
extern "C" __attribute__((noinline)) void vako_bench_measured_loop(void (*call)(void*),
                                                                   void* context, long iterations) {
  for (long i = 0; i < iterations; ++i) {
    call(context);
  }
}

namespace {

constexpr long kWarmUpCalls = 1000;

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

void Run(void (*call)(void*), void* context, long iterations) {
  for (long i = 0; i < kWarmUpCalls; ++i) {
    call(context);
  }
  vako_bench_measured_loop(call, context, iterations);
}

template <typename T>
void RunReader(const std::string& side, long iterations) {
  vakobench::ReaderCase<T> c = vakobench::MakeReaderCase<T>();
  if (side == "candidate") {
    Run(CallCandidate<T>, &c, iterations);
  } else if (side == "floor") {
    Run(CallFloor<T>, &c, iterations);
  } else if (side == "three") {
    Run(CallThreeLookups<T>, &c, iterations);
  } else {
    throw std::invalid_argument("unknown side: " + side);
  }
}

void RunHandler(const std::string& side, long iterations) {
  const vakohost::Plugin plugin(vakobench::PluginPath());
  HandlerContext c{plugin.Handler(), vakobench::MakeHandlerCase()};
  if (side == "candidate") {
    Run(CallHandler, &c, iterations);
  } else if (side == "floor") {
    Run(CallHandlerFloor, &c, iterations);
  } else {
    throw std::invalid_argument("unknown side for handler: " + side);
  }
}

long ParseIterations(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0) {
    throw std::invalid_argument(std::string("ITERATIONS must be a count >= 0, not ") + text);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: %s SCENARIO SIDE ITERATIONS\n"
                 "  SCENARIO: string bool int uint int64 double handler\n"
                 "  SIDE: candidate floor three (three: not for handler)\n",
                 argv[0]);
    return 2;
  }
  try {
    const std::string scenario = argv[1];
    const std::string side = argv[2];
    const long iterations = ParseIterations(argv[3]);
    if (scenario == "string") {
      RunReader<std::string>(side, iterations);
    } else if (scenario == "bool") {
      RunReader<bool>(side, iterations);
    } else if (scenario == "int") {
      RunReader<int>(side, iterations);
    } else if (scenario == "uint") {
      RunReader<unsigned int>(side, iterations);
    } else if (scenario == "int64") {
      RunReader<long long>(side, iterations);
    } else if (scenario == "double") {
      RunReader<double>(side, iterations);
    } else if (scenario == "handler") {
      RunHandler(side, iterations);
    } else {
      throw std::invalid_argument("unknown scenario: " + scenario);
    }
    return EXIT_SUCCESS;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vako_bench_count: %s\n", e.what());
    return EXIT_FAILURE;
  }
}
