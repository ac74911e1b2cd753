/*
 * Lets the AVX-512 loops run only when two answers agree: the processor's, asked once, and a
 * switch that starts on.
 */
#include "platform/vectorpaths.h"

#include <atomic>

namespace tolvik::vectorpaths {
namespace {

bool ProcessorHasThem() {
#if TOLVIK_VECTOR_PATHS
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

std::atomic<bool> allowed{true};

}  // namespace

bool Active() {
    // The first call detects, later ones reuse the result; concurrent first calls wait for it.
    static const bool supported = ProcessorHasThem();
    // Relaxed order suffices, as the flag publishes no other data.
    return supported && allowed.load(std::memory_order_relaxed);
}

void Allow(bool allow) { allowed.store(allow, std::memory_order_relaxed); }

}  // namespace tolvik::vectorpaths
