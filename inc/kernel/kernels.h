// Kernels of the GPU unit, for the sources that launch them (device code only:
// the real CUDA build compiles these with nvcc).
#pragma once

#include <cstdint>

#include "kernel/device_code.h"

// One propagation step from slice k to slice k+1: the thread of pixel (i, j),
// j from the first launch coordinate and i from the second, carries every plane
// wave of the spectra SX, SY, SZ of slice k to its pixel and adds the increments
// to its cells of EX, EY, EZ and F in slice k+1. Surplus threads return at once.
TARSOL_GLOBAL void naiveKernel_3D(double2* EX, double2* EY, double2* EZ, double* F, double2* N,
                                  double2* KX, double2* KY, double2* SX, double2* SY, double2* SZ,
                                  double* X, double* Y, double k0, double dz, double dx, double dy,
                                  int nx, int ny, int k, bool do_evanescent_modes,
                                  bool is_magnetic_field);

#ifndef TARSOL_REAL_CUDA
// Block form of naiveKernel_3D for the stand-in device layer: the work of all
// threads of the running block (blockDim.z and gridDim.z 1), with the plane
// waves formed once per block and their longitudinal wave numbers once per
// distinct real index of the block's cells. Every cell receives the same bits
// as from the block's threads. Declines the block (false) when the launch has a
// third extent, or when prepareNaiveKernelBlocks has not made the work arrays
// of its host thread ready for this grid and a block of this size (the last
// call counts); it allocates nothing.
bool naiveKernelBlock_3D(double2* EX, double2* EY, double2* EZ, double* F, double2* N, double2* KX,
                         double2* KY, double2* SX, double2* SY, double2* SZ, double* X, double* Y,
                         double k0, double dz, double dx, double dy, int nx, int ny, int k,
                         bool do_evanescent_modes, bool is_magnetic_field);
#endif

// Reserves, outside any parallel region, the work arrays of the block form of
// naiveKernel_3D for each host thread of the launches from the calling thread
// (launchHostThreads), for an nx x ny grid and blocks of blockSize x blockSize
// threads; they are kept for later calls. Host threads whose arrays cannot be
// had run their blocks thread by thread. The arrays are the calling thread's own,
// and its later launches carry them (cuda_standin::setLaunchContext), so that
// threads that each prepare and launch do not share them. Nothing in the real CUDA
// build, which has no block form.
void prepareNaiveKernelBlocks(int nx, int ny, int blockSize);

// The most host memory that the block form of naiveKernel_3D takes on an nx x ny
// grid, over all host threads that run blocks: each keeps its own work arrays,
// sized for a block of at most 1024 pixels and a tile of plane waves, and what
// the device layer keeps for it (launchHostThreadBytes). 0 in the real CUDA
// build, which has no block form.
std::uint64_t naiveKernelBlockHostBytes(int nx, int ny);

// One step of the one-axis propagation from slice i to slice i+1 (slices of nx
// values): thread x of the launch sums the plane waves p < floor(nx / B)*B of
// the spectrum S whose kz_i has a non-zero real part and an imaginary part
// below 1e-6, each weighted with the TE or the TM transmission coefficient, and
// stores the sum into E[(i+1)*nx + x] (zero for x >= nx). Launched with blocks
// of B threads along x and B*32 bytes of dynamic shared memory, which hold a
// tile of KX and a tile of S. KY, Y and ny are not read.
TARSOL_GLOBAL void shMemKernelTE_3D(double2* E, double2* N, double2* KX, double2* KY, double2* S,
                                    double* X, double* Y, double k0, double dz, int nx, int ny,
                                    int i);
TARSOL_GLOBAL void shMemKernelTM_3D(double2* E, double2* N, double2* KX, double2* KY, double2* S,
                                    double* X, double* Y, double k0, double dz, int nx, int ny,
                                    int i);
