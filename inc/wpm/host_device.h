// Marks functions that both the host compiler and the device compiler build, and
// steers inlining of the transmission step on the host: the common path inline in
// the plane-wave loop, the rare cases out of line.
#pragma once

#ifdef __CUDACC__
#define TARSOL_HD __host__ __device__
#define TARSOL_HOT_INLINE __forceinline__
#define TARSOL_COLD
#elif defined(__GNUC__)
#define TARSOL_HD
#define TARSOL_HOT_INLINE inline __attribute__((always_inline))
#define TARSOL_COLD __attribute__((noinline))
#else
#define TARSOL_HD
#define TARSOL_HOT_INLINE inline
#define TARSOL_COLD
#endif
