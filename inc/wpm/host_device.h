// Marks functions that both the host compiler and the device compiler build.
#pragma once

#ifdef __CUDACC__
#define TARSOL_HD __host__ __device__
#else
#define TARSOL_HD
#endif
