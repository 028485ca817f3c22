#pragma once
// Which packed operations the build may use.  The fast paths of the per-record
// routines use the x86 processors' 128-bit operations (SSE2, part of every
// x86-64 processor) and, chosen at run time, their 256-bit ones (AVX2); on
// any other processor, or with PELTRIX_NO_SIMD defined, they fall back to
// plain code that gives the same bits.  Loops written once over a lane type
// are in platform/lanes.hpp.

#if defined(__SSE2__) && !defined(PELTRIX_NO_SIMD)
#define PELTRIX_SSE2 1
#else
#define PELTRIX_SSE2 0
#endif

#if PELTRIX_SSE2 && defined(__x86_64__)
#define PELTRIX_AVX2 1
#else
#define PELTRIX_AVX2 0
#endif
