// The GPU run of the driver (option -g): staging, device buffers, upload,
// propagation on the device, error check, download, GPU result files and the
// GPU results line.
#include "main/gpu_run.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "chCommandLine/chCommandLine.h"
#include "kernel/kernel.h"
#include "main/driver.h"

void convert(const cpx* src, double2* dest, int n) {
    for (int i = 0; i < n; ++i) {
        dest[i].x = src[i].real();
        dest[i].y = src[i].imag();
    }
}

namespace {

// A host staging array of count values; the run ends with the driver's
// allocation error naming it when it cannot be had.
double2* stagingArray(int count, const char* name) {
    auto* array =
        static_cast<double2*>(std::malloc(static_cast<std::size_t>(count) * sizeof(double2)));
    check(array, name);
    return array;
}

void phaseDone(bool is_quiet, const ChTimer& timer) {
    if (!is_quiet) std::cout << "done. " << timer.getTime() * 1000 << "ms" << std::endl;
}

}  // namespace

bool run_gpu(int argc, char** argv, bool is_quiet, bool is_store, const std::string& fname, plane p,
             int s, const cpx* EX, const cpx* EY, const cpx* EZ, double* F, const cpx* N,
             const cpx* KX, double* X, const cpx* KY, double* Y, double k0, double dz, double dy,
             double dx, int nz, int ny, int nx, bool do_evanescent_modes, bool is_magnetic_field,
             double2** h_EX, double2** h_EY, double2** h_EZ, double2** h_N, double2** h_KX,
             double2** h_KY, int* kernel, int* blockSize, ChTimer* kernelTimer) {
    // The driver has checked that the cell count fits an int.
    const int cells = nz * ny * nx;
    const std::size_t complexBytes = static_cast<std::size_t>(cells) * sizeof(double2);
    const std::size_t realBytes = static_cast<std::size_t>(cells) * sizeof(double);
    const std::size_t xComplexBytes = static_cast<std::size_t>(nx) * sizeof(double2);
    const std::size_t yComplexBytes = static_cast<std::size_t>(ny) * sizeof(double2);
    const std::size_t xRealBytes = static_cast<std::size_t>(nx) * sizeof(double);
    const std::size_t yRealBytes = static_cast<std::size_t>(ny) * sizeof(double);
    ChTimer mallocTimer;
    ChTimer convertTimer;
    ChTimer H2DTimer;
    ChTimer D2HTimer;

    if (!is_quiet) {
        std::cout << "Applying simulation on GPU ..." << std::endl;
        std::cout << "\tMemory allocation ...\t" << std::flush;
    }
    mallocTimer.start();
    *h_EX = stagingArray(cells, "h_EX");
    *h_EY = stagingArray(cells, "h_EY");
    *h_EZ = stagingArray(cells, "h_EZ");
    *h_N = stagingArray(cells, "h_N");
    *h_KX = stagingArray(nx, "h_KX");
    *h_KY = stagingArray(ny, "h_KY");

    double2* d_EX = nullptr;
    double2* d_EY = nullptr;
    double2* d_EZ = nullptr;
    double* d_F = nullptr;
    double* d_X = nullptr;
    double* d_Y = nullptr;
    double2* d_N = nullptr;
    double2* d_KX = nullptr;
    double2* d_KY = nullptr;
    const cudaError_t err_EX = cudaMalloc(&d_EX, complexBytes);
    const cudaError_t err_EY = cudaMalloc(&d_EY, complexBytes);
    const cudaError_t err_EZ = cudaMalloc(&d_EZ, complexBytes);
    const cudaError_t err_F = cudaMalloc(&d_F, realBytes);
    const cudaError_t err_X = cudaMalloc(&d_X, xRealBytes);
    const cudaError_t err_Y = cudaMalloc(&d_Y, yRealBytes);
    const cudaError_t err_N = cudaMalloc(&d_N, complexBytes);
    const cudaError_t err_KX = cudaMalloc(&d_KX, xComplexBytes);
    const cudaError_t err_KY = cudaMalloc(&d_KY, yComplexBytes);
    if (d_EX == nullptr || d_EY == nullptr || d_EZ == nullptr || d_F == nullptr || d_X == nullptr ||
        d_Y == nullptr || d_N == nullptr || d_KX == nullptr || d_KY == nullptr) {
        std::cout << "\x1b[31mError\x1b[0m - CPU memory alloc" << std::endl;
        const struct {
            cudaError_t code;
            const char* label;
        } report[] = {
            {err_EX, " on EX alloc : "}, {err_EY, " on EY alloc : "}, {err_EZ, " on EZ alloc : "},
            {err_F, " on F alloc : "},   {err_N, " on N alloc : "},   {err_KX, " on KX alloc : "},
            {err_KY, " on KY alloc : "}, {err_X, " on X alloc : "},   {err_Y, " on Y alloc : "}};
        for (const auto& r : report) {
            if (r.code != cudaSuccess) {
                std::cout << "\t\tError " << static_cast<int>(r.code) << r.label
                          << cudaGetErrorString(r.code) << std::endl;
            }
        }
        exit(-1);
    }
    mallocTimer.stop();
    phaseDone(is_quiet, mallocTimer);
    if (!is_quiet) std::cout << "\tConvert format ... \t";

    convertTimer.start();
    convert(EX, *h_EX, cells);
    convert(EY, *h_EY, cells);
    convert(EZ, *h_EZ, cells);
    convert(N, *h_N, cells);
    convert(KX, *h_KX, nx);
    convert(KY, *h_KY, ny);
    convertTimer.stop();
    phaseDone(is_quiet, convertTimer);
    if (!is_quiet) std::cout << "\tCopy data (H2D) ...\t" << std::flush;

    H2DTimer.start();
    cudaMemcpy(d_EX, *h_EX, complexBytes, cudaMemcpyHostToDevice);
    cudaMemcpy(d_EY, *h_EY, complexBytes, cudaMemcpyHostToDevice);
    cudaMemcpy(d_EZ, *h_EZ, complexBytes, cudaMemcpyHostToDevice);
    cudaMemcpy(d_F, F, realBytes, cudaMemcpyHostToDevice);
    cudaMemcpy(d_N, *h_N, complexBytes, cudaMemcpyHostToDevice);
    cudaMemcpy(d_KX, *h_KX, xComplexBytes, cudaMemcpyHostToDevice);
    cudaMemcpy(d_KY, *h_KY, yComplexBytes, cudaMemcpyHostToDevice);
    cudaMemcpy(d_X, X, xRealBytes, cudaMemcpyHostToDevice);
    cudaMemcpy(d_Y, Y, yRealBytes, cudaMemcpyHostToDevice);
    H2DTimer.stop();
    phaseDone(is_quiet, H2DTimer);
    if (!is_quiet) std::cout << "\tKernel call ...\t\t" << std::flush;

    chCommandLineGet(kernel, "k", argc, argv);
    chCommandLineGet(kernel, "kernel", argc, argv);
    if (*kernel == -1) *kernel = 0;
    chCommandLineGet(blockSize, "b", argc, argv);
    chCommandLineGet(blockSize, "block-size", argc, argv);
    if (*blockSize == -1) *blockSize = DEFAULT_BLOCK_SIZE;
    if (*blockSize > 1024) {
        std::cout << "\x1b[31mError\x1b[0m - Block size is too large" << std::endl;
        exit(-1);
    }
    // No block of fewer than one thread per edge can be launched.
    if (*blockSize < 1) {
        std::cout << "\x1b[31mError\x1b[0m - Block size is too small" << std::endl;
        exit(-1);
    }

    // There is no kernel but 0 and 1: running none would write the unpropagated field
    // as the GPU result and report success.
    if (*kernel != 0 && *kernel != 1) {
        std::cout << "\x1b[31mError\x1b[0m - Kernel " << *kernel
                  << " does not exist: use 0 (or 1, which runs 0)" << std::endl;
        exit(-1);
    }
    // Kernel 1 falls back to kernel 0.
    if (*kernel == 1) {
        std::cout << "\x1b[31mError\x1b[0m - Shared memory kernel not supported by this version!"
                  << std::endl;
    }
    kernelTimer->start();
    naiveKernelWrapper_3D(d_EX, d_EY, d_EZ, d_F, d_N, d_KX, d_X, d_KY, d_Y, k0, dz, dy, dx, nz, ny,
                          nx, *blockSize, do_evanescent_modes, is_magnetic_field);
    kernelTimer->stop();

    cudaDeviceSynchronize();
    const cudaError_t cudaError = cudaGetLastError();
    if (cudaError != cudaSuccess) {
        std::cout << "\x1b[31m***ERROR*** " << static_cast<int>(cudaError) << " - "
                  << cudaGetErrorString(cudaError) << "***\x1b[0m" << std::endl;
        exit(-1);
    }
    phaseDone(is_quiet, *kernelTimer);
    if (!is_quiet) std::cout << "\tCopy data D2H ...\t" << std::flush;

    D2HTimer.start();
    cudaMemcpy(*h_EX, d_EX, complexBytes, cudaMemcpyDeviceToHost);
    cudaMemcpy(*h_EY, d_EY, complexBytes, cudaMemcpyDeviceToHost);
    cudaMemcpy(*h_EZ, d_EZ, complexBytes, cudaMemcpyDeviceToHost);
    cudaMemcpy(F, d_F, realBytes, cudaMemcpyDeviceToHost);
    D2HTimer.stop();
    if (!is_quiet) {
        std::cout << "done. " << D2HTimer.getTime() * 1000 << "ms" << std::endl << std::endl;
    }

    bool all_written = true;
    all_written &= store_array(*h_EX, nz, ny, nx, "EX_gpu.csv", p, s);
    all_written &= store_array(*h_EY, nz, ny, nx, "EY_gpu.csv", p, s);
    all_written &= store_array(*h_EZ, nz, ny, nx, "EZ_gpu.csv", p, s);
    all_written &= store_array(F, nz, ny, nx, "EFlux_gpu.csv", p, s);
    all_written &= store_flux_profile(F, nz, ny, nx, "EFlux_gpu_Z.csv", GPU_RUN, is_quiet);
    if (is_store) {
        all_written &= store_results(resultsTableName(argc, argv), fname, *kernel, *blockSize, nz,
                                     ny, nx, kernelTimer->getTime() * 1000, -1.0, -1.0);
    }

    cudaFree(d_EX);
    cudaFree(d_EY);
    cudaFree(d_EZ);
    cudaFree(d_F);
    cudaFree(d_N);
    cudaFree(d_X);
    cudaFree(d_Y);
    cudaFree(d_KX);
    cudaFree(d_KY);
    return all_written;
}
