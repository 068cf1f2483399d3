// The memory check of a run: what it needs (hostArrayBytes), what it may have (the
// machine's available memory, the memory control groups, the address-space limit
// and the data-segment limit) and the verdict, the error text when a run needs
// more than they leave.
#pragma once

#include <cstdint>
#include <string>

// The memory that a run may take: the bytes a new allocation can have, and the limit
// that sets them when it is not the machine's available memory. UINT64_MAX bytes:
// nothing is known.
struct AvailableMemory {
    std::uint64_t bytes = UINT64_MAX;
    std::string limit;
};

// The least of MemAvailable of /proc/meminfo (else the physical memory), what the
// process's control groups leave (cgroupMemoryAvailable), what the address-space
// limit leaves (addressSpaceAvailable with the current VmSize) and what the
// data-segment limit leaves (dataSegmentAvailable with the current VmData); both
// limits with, when withWorkers, the stacks (threadStackBytes) of the
// omp_get_max_threads() - 1 worker threads that the OpenMP runtime starts for a
// CPU or GPU run.
AvailableMemory availableMemory(bool withWorkers);

// The bytes of the field key (such as "MemAvailable:" or "VmSize:") of a /proc
// file's text in the form "<key> <n> kB"; UINT64_MAX when it is not there.
std::uint64_t procKibField(const std::string& text, const std::string& key);

// What a process whose /proc/self/status reads status may still map under the
// address-space limit (RLIMIT_AS) limit once `workers` more threads have stacks of
// stackBytes and a guard page each: limit less VmSize and the stacks, 0 when they
// do not fit; UINT64_MAX without a limit (RLIM_INFINITY). Without a VmSize the
// stacks alone are taken from the limit.
std::uint64_t addressSpaceAvailable(std::uint64_t limit, const std::string& status, int workers,
                                    std::uint64_t stackBytes);

// What a process whose /proc/self/status reads status may still allocate under the
// data-segment limit (RLIMIT_DATA), which counts its private writable mappings, the
// threads' stacks among them: as addressSpaceAvailable, with VmData in place of
// VmSize.
std::uint64_t dataSegmentAvailable(std::uint64_t limit, const std::string& status, int workers,
                                   std::uint64_t stackBytes);

// Bytes of the stack of each OpenMP worker thread: OMP_STACKSIZE, else
// GOMP_STACKSIZE, read as the OpenMP runtime reads them (a number with an optional
// unit B, K, M or G, K by default; blanks around them), each ignored when it is not
// such a value or is below the smallest thread stack; else defaultBytes, the
// thread library's default stack size. Either may be null (not set).
std::uint64_t threadStackBytes(const char* ompStacksize, const char* gompStacksize,
                               std::uint64_t defaultBytes);

// What the memory control groups of the process leave, as the files under root
// (the empty string: /) tell: the process's groups come from proc/self/cgroup,
// their directories from the cgroup2 mount and the cgroup (version 1) mount with the
// memory controller in proc/self/mountinfo. For the process's group and every group
// above it, up to the mount point: the limit less the usage, where the usage leaves
// out the file cache that the kernel reclaims when the group needs memory (the
// inactive file pages of memory.stat): memory.max less memory.current and
// inactive_file (version 2), or memory.limit_in_bytes less memory.usage_in_bytes and
// total_inactive_file (version 1). Without memory.stat or the field the whole usage
// counts; a cache above the usage leaves a usage of 0. The least of them, 0 where the
// usage reaches the limit; UINT64_MAX where no group has a limit.
std::uint64_t cgroupMemoryAvailable(const std::string& root);

// The error text when a run needs more bytes than are available, or an empty
// string. It names the limit that sets the available memory.
std::string memoryFault(std::uint64_t required, const AvailableMemory& available);

// The most host memory that a run on an nx x ny x nz grid that configurationFault
// accepts takes at once, in bytes: the axes X, Y, KX, KY and the volumes N, F, EX,
// EY, EZ, and besides them the largest of the set-up's work (the layer builders),
// the GPU run's (with is_gpu: staging arrays, what the GPU layer keeps in host
// memory (gpuHostBytes) and the flux profile) and the CPU run's (with is_cpu: what
// the GPU run keeps, and the larger of the propagation's work (slice spectra,
// transforms and sweep) and the flux profile); and a margin for the process itself
// and its threads. Work arrays are counted at their bounds: every plane wave of a
// slice carried.
std::uint64_t hostArrayBytes(int nx, int ny, int nz, bool is_cpu, bool is_gpu);
