#pragma once
// The code page conversions have loops of their own for processors with
// AVX-512 (BW, VL, VBMI and VBMI2). They give exactly the bytes the
// one-character-at-a-time loops give; they only take the common cases, 64
// bytes at a time, and leave the rest to those loops.
//
// A vector loop is a function with TOLVIK_VECTOR_TARGET, which lets it use
// those instructions without the rest of the program needing them; it must
// only be called while Active() is true.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TOLVIK_VECTOR_PATHS 1
#define TOLVIK_VECTOR_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))
#else
#define TOLVIK_VECTOR_PATHS 0
#define TOLVIK_VECTOR_TARGET
#endif

namespace tolvik::vectorpaths {

// True when this processor has the instructions and they are allowed.
bool Active();

// Allows the vector loops, or keeps every conversion on the plain loops (for
// comparing the two; not while a conversion runs on another thread).
void Allow(bool allowed);

}  // namespace tolvik::vectorpaths
