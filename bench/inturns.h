#pragma once
// Times one piece of work against its baseline in the same iterations.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace tolvik::bench {

// Runs measured and baseline once each per iteration, each going first every
// other time so that neither gains from what the other left warm. The
// iteration's time (for UseManualTime) is that of measured; the counters get
// the baseline's mean, in units of `scale` seconds, and the ratio of the sums.
template <class Measured, class Baseline>
void RunInTurns(benchmark::State& state, Measured&& measured, Baseline&& baseline, const std::string& baselineName,
                double scale, const std::string& ratioName) {
    using Clock = std::chrono::steady_clock;
    std::chrono::duration<double> measuredTotal{}, baselineTotal{};
    bool measuredFirst = false;
    for (auto _ : state) {
        measuredFirst = !measuredFirst;
        const auto t0 = Clock::now();
        measuredFirst ? measured() : baseline();
        const auto t1 = Clock::now();
        measuredFirst ? baseline() : measured();
        const auto t2 = Clock::now();
        const auto measuredTime = measuredFirst ? t1 - t0 : t2 - t1;
        measuredTotal += measuredTime;
        baselineTotal += measuredFirst ? t2 - t1 : t1 - t0;
        state.SetIterationTime(std::chrono::duration<double>(measuredTime).count());
    }
    state.counters[baselineName] = baselineTotal.count() / scale / static_cast<double>(state.iterations());
    state.counters[ratioName] = measuredTotal / baselineTotal;
}

}  // namespace tolvik::bench
