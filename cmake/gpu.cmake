# The GPU unit (src/kernel). By default its kernel sources are compiled as C++
# against the stand-in device layer (standin/), which runs the kernels on the
# CPU cores and computes cuFFT's transforms with FFTW. With
# -DTARSOL_REAL_CUDA=ON they are compiled by nvcc against the real CUDA runtime
# and cuFFT, and the stand-in is left out.
#
# In both builds the kernel sources form the object library tarsol_gpu. The
# executable links its objects directly, so every kernel is in the binary: the
# CUDA runtime registers the kernels of an object at start-up, and a member of a
# static archive that nothing references (the shared-memory kernels' object)
# would be dropped by the linker, its kernels with it. tarsol_core takes the
# same objects into its archive for the tests and benchmarks.

file(GLOB TARSOL_KERNEL_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/kernel/*.cu)

if(TARSOL_REAL_CUDA)
  if(NOT CMAKE_CUDA_COMPILER AND NOT DEFINED ENV{CUDACXX} AND EXISTS /usr/local/cuda/bin/nvcc)
    set(CMAKE_CUDA_COMPILER /usr/local/cuda/bin/nvcc)
  endif()
  # nvcc 13 builds for compute capability 7.5 and later; it cannot target 2.0.
  if(NOT DEFINED CMAKE_CUDA_ARCHITECTURES)
    set(CMAKE_CUDA_ARCHITECTURES 75)
  endif()
  enable_language(CUDA)
  find_package(CUDAToolkit REQUIRED)
  # This CMake knows no C++20 dialect flag for nvcc; nvcc 12 and later have one.
  if(NOT CMAKE_CUDA20_STANDARD_COMPILE_OPTION)
    set(CMAKE_CUDA20_STANDARD_COMPILE_OPTION "-std=c++20")
    set(CMAKE_CUDA20_EXTENSION_COMPILE_OPTION "-std=c++20")
  endif()
endif()

add_library(tarsol_gpu OBJECT ${TARSOL_KERNEL_SOURCES})
target_include_directories(tarsol_gpu PRIVATE ${PROJECT_SOURCE_DIR}/inc)

if(TARSOL_REAL_CUDA)
  # The kernel sources go through nvcc, with the host compiler's warnings but
  # not -Wpedantic, which nvcc's generated line directives trip.
  set_target_properties(tarsol_gpu PROPERTIES CUDA_STANDARD 20 CUDA_STANDARD_REQUIRED ON)
  target_compile_definitions(tarsol_gpu PUBLIC TARSOL_REAL_CUDA)
  set(TARSOL_HOST_WARNINGS ${TARSOL_WARNINGS})
  list(REMOVE_ITEM TARSOL_HOST_WARNINGS -Wpedantic)
  string(REPLACE ";" "," TARSOL_HOST_WARNINGS "${TARSOL_HOST_WARNINGS}")
  # No contraction into fused multiply-adds beyond the explicit fma() calls, so
  # that both builds round the same operations.
  target_compile_options(tarsol_gpu PRIVATE
    --fmad=false -Xcompiler=${TARSOL_HOST_WARNINGS})
  target_link_libraries(tarsol_gpu PUBLIC CUDA::cudart CUDA::cufft)
  # tarsol_core, made before CUDA was enabled, archives these objects too.
  set_target_properties(tarsol_core PROPERTIES CUDA_ARCHITECTURES "${CMAKE_CUDA_ARCHITECTURES}")
else()
  file(GLOB TARSOL_STANDIN_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/standin/*.cpp)
  # Kernels contract nothing into fused multiply-adds beyond their explicit
  # fma() calls. Their square roots need not set errno (as on a device), and
  # where the build machine has them, the fma() calls and single-precision
  # floors become single instructions instead of library calls: the same
  # results, faster.
  set(TARSOL_KERNEL_HOST_OPTIONS -ffp-contract=off -fno-math-errno)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    include(CheckCXXSourceRuns)
    check_cxx_source_runs([[
      int main() {
        __builtin_cpu_init();
        return __builtin_cpu_supports("fma") && __builtin_cpu_supports("sse4.1") ? 0 : 1;
      }]] TARSOL_HOST_HAS_FMA)
    if(TARSOL_HOST_HAS_FMA)
      list(APPEND TARSOL_KERNEL_HOST_OPTIONS -mfma -msse4.1)
    endif()
  endif()
  set_source_files_properties(${TARSOL_KERNEL_SOURCES} PROPERTIES
    LANGUAGE CXX
    COMPILE_OPTIONS "${TARSOL_KERNEL_HOST_OPTIONS}")
  # The same include directories, warnings and OpenMP as the rest of tarsol_core;
  # the stand-in's own sources stay in tarsol_core.
  target_include_directories(tarsol_gpu PRIVATE ${PROJECT_SOURCE_DIR}/standin)
  target_compile_options(tarsol_gpu PRIVATE ${TARSOL_WARNINGS})
  target_link_libraries(tarsol_gpu PUBLIC OpenMP::OpenMP_CXX)
  target_sources(tarsol_core PRIVATE ${TARSOL_STANDIN_SOURCES})
endif()

target_link_libraries(tarsol_core PUBLIC tarsol_gpu)
