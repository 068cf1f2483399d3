// The GPU run of the driver (option -g): staging, device buffers, upload,
// propagation on the device, error check, download, GPU result files and the
// GPU results line.
#include "main/gpu_run.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "kernel/kernel.h"
#include "main/options.h"

// Copies n complex values into CUDA's double2 pairs, the real part to x and the imaginary part to
// y; n must not exceed the length of either array, and n = 0 writes nothing.
void convert(const cpx* src, double2* dest, int n) {
    for (int i = 0; i < n; ++i) {
        dest[i].x = src[i].real();
        dest[i].y = src[i].imag();
    }
}

namespace {

// Prints the timer's reading times 1000 as milliseconds, closing the line that the phase's
// announcement left open.
void phaseDone(bool is_quiet, const ChTimer& timer) {
    if (!is_quiet) std::cout << "done. " << timer.getTime() * 1000 << "ms" << std::endl;
}

}  // namespace

// Stages the host field, index and wave-vector arrays as double2, uploads them, propagates on the
// device and downloads the fields and F. It then writes the GPU result files and, with -r, a
// results line. It returns true only when every file was written and the result is finite.
// Allocation, block-size, kernel and CUDA errors end the process with exit(-1). The staging arrays
// and kernel timer stay in gpu, which main then passes to the CPU run and the comparison.
bool run_gpu(const RunGrid& grid, HostVolumes& host, const ResultOutput& out, GpuRun& gpu) {
    const bool is_quiet = out.is_quiet;
    const int nx = grid.nx;
    const int ny = grid.ny;
    const int nz = grid.nz;
    // The driver has checked that the cell count fits an int.
    const int cells = static_cast<int>(grid.cells());
    // Byte counts are taken in size_t, since they can exceed an int even when the cell count fits
    // one. With cells = 2^27, sizeof(double2) = 16 gives 2^31 bytes, one past INT32_MAX.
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
    gpu.h_EX = HostArray<double2>(cells, "h_EX");
    gpu.h_EY = HostArray<double2>(cells, "h_EY");
    gpu.h_EZ = HostArray<double2>(cells, "h_EZ");
    gpu.h_N = HostArray<double2>(cells, "h_N");
    gpu.h_KX = HostArray<double2>(nx, "h_KX");
    gpu.h_KY = HostArray<double2>(ny, "h_KY");
    double2* d_EX = nullptr;
    double2* d_EY = nullptr;
    double2* d_EZ = nullptr;
    double* d_F = nullptr;
    double* d_X = nullptr;
    double* d_Y = nullptr;
    double2* d_N = nullptr;
    double2* d_KX = nullptr;
    double2* d_KY = nullptr;
    // All nine device allocations are tried before any check, so the report below can name every
    // one that failed rather than only the first.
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
        // Only allocations whose CUDA code is not cudaSuccess are listed, each with its numeric
        // code and CUDA's text for it.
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
    // The host volumes hold cpx values while the kernel takes double2, so the complex arrays are
    // copied field by field into the staging arrays.
    convert(host.EX.get(), gpu.h_EX.get(), cells);
    convert(host.EY.get(), gpu.h_EY.get(), cells);
    convert(host.EZ.get(), gpu.h_EZ.get(), cells);
    convert(host.N.get(), gpu.h_N.get(), cells);
    convert(host.KX.get(), gpu.h_KX.get(), nx);
    convert(host.KY.get(), gpu.h_KY.get(), ny);
    convertTimer.stop();
    phaseDone(is_quiet, convertTimer);
    if (!is_quiet) std::cout << "\tCopy data (H2D) ...\t" << std::flush;

    H2DTimer.start();
    cudaMemcpy(d_EX, gpu.h_EX.get(), complexBytes, cudaMemcpyHostToDevice);
    cudaMemcpy(d_EY, gpu.h_EY.get(), complexBytes, cudaMemcpyHostToDevice);
    cudaMemcpy(d_EZ, gpu.h_EZ.get(), complexBytes, cudaMemcpyHostToDevice);
    // F, X and Y are real, so they are uploaded straight from the host arrays without staging.
    cudaMemcpy(d_F, host.F.get(), realBytes, cudaMemcpyHostToDevice);
    cudaMemcpy(d_N, gpu.h_N.get(), complexBytes, cudaMemcpyHostToDevice);
    cudaMemcpy(d_KX, gpu.h_KX.get(), xComplexBytes, cudaMemcpyHostToDevice);
    cudaMemcpy(d_KY, gpu.h_KY.get(), yComplexBytes, cudaMemcpyHostToDevice);
    cudaMemcpy(d_X, host.X.get(), xRealBytes, cudaMemcpyHostToDevice);
    cudaMemcpy(d_Y, host.Y.get(), yRealBytes, cudaMemcpyHostToDevice);
    H2DTimer.stop();
    phaseDone(is_quiet, H2DTimer);
    if (!is_quiet) std::cout << "\tKernel call ...\t\t" << std::flush;

    // A value of -1 stands for an option not given on the command line, which selects kernel 0 and
    // DEFAULT_BLOCK_SIZE. Only block sizes from 1 to 1024 get past the next two checks, so 0 or
    // 1025 ends the process.
    if (gpu.kernel == -1) gpu.kernel = 0;
    if (gpu.blockSize == -1) gpu.blockSize = DEFAULT_BLOCK_SIZE;
    if (gpu.blockSize > 1024) {
        std::cout << "\x1b[31mError\x1b[0m - Block size is too large" << std::endl;
        exit(-1);
    }
    // No block of fewer than one thread per edge can be launched.
    if (gpu.blockSize < 1) {
        std::cout << "\x1b[31mError\x1b[0m - Block size is too small" << std::endl;
        exit(-1);
    }

    // There is no kernel but 0 and 1: running none would write the unpropagated field
    // as the GPU result and report success.
    if (gpu.kernel != 0 && gpu.kernel != 1) {
        std::cout << "\x1b[31mError\x1b[0m - Kernel " << gpu.kernel
                  << " does not exist: use 0 (or 1, which runs 0)" << std::endl;
        exit(-1);
    }
    // Kernel 1 falls back to kernel 0.
    if (gpu.kernel == 1) {
        // The message is printed but the run goes on, and the same wrapper below runs kernel 0's
        // propagation.
        std::cout << "\x1b[31mError\x1b[0m - Shared memory kernel not supported by this version!"
                  << std::endl;
    }
    gpu.kernelTimer.start();
    // The grid's spacings and counts are passed in z, y, x order, the reverse of the order in
    // which the arrays were sized above.
    naiveKernelWrapper_3D(d_EX, d_EY, d_EZ, d_F, d_N, d_KX, d_X, d_KY, d_Y, grid.k0, grid.dz,
                          grid.dy, grid.dx, nz, ny, nx, gpu.blockSize, grid.do_evanescent_modes,
                          grid.is_magnetic_field);
    gpu.kernelTimer.stop();

    // Waiting for the device first lets cudaGetLastError report a failure from the propagation
    // itself, not only one from its launch.
    cudaDeviceSynchronize();
    const cudaError_t cudaError = cudaGetLastError();
    if (cudaError != cudaSuccess) {
        std::cout << "\x1b[31m***ERROR*** " << static_cast<int>(cudaError) << " - "
                  << cudaGetErrorString(cudaError) << "***\x1b[0m" << std::endl;
        exit(-1);
    }
    phaseDone(is_quiet, gpu.kernelTimer);
    if (!is_quiet) std::cout << "\tCopy data D2H ...\t" << std::flush;

    D2HTimer.start();
    // Only EX, EY, EZ and F are copied back; N, KX, KY, X and Y are inputs the device does not
    // return. F lands in host.F, so the CPU run and the comparison that follow see the flux the
    // GPU wrote.
    cudaMemcpy(gpu.h_EX.get(), d_EX, complexBytes, cudaMemcpyDeviceToHost);
    cudaMemcpy(gpu.h_EY.get(), d_EY, complexBytes, cudaMemcpyDeviceToHost);
    cudaMemcpy(gpu.h_EZ.get(), d_EZ, complexBytes, cudaMemcpyDeviceToHost);
    cudaMemcpy(host.F.get(), d_F, realBytes, cudaMemcpyDeviceToHost);
    D2HTimer.stop();
    if (!is_quiet) {
        std::cout << "done. " << D2HTimer.getTime() * 1000 << "ms" << std::endl << std::endl;
    }

    bool all_written = store_run_files(GPU_RUN, gpu.h_EX.get(), gpu.h_EY.get(), gpu.h_EZ.get(),
                                       host.F.get(), nz, ny, nx, out.p, out.s, is_quiet);
    if (out.is_store) {
        // With &= on bools both sides are evaluated, so the results line is stored even when a run
        // file failed.
        all_written &= store_results(out.table, out.fname, gpu.kernel, gpu.blockSize, nz, ny, nx,
                                     gpu.kernelTimer.getTime() * 1000, -1.0, -1.0);
    }

    // Files first, so that a result that is not finite can still be looked at.
    const bool finite =
        resultIsFinite(GPU_RUN, firstNonFiniteSlice(gpu.h_EX.get(), gpu.h_EY.get(), gpu.h_EZ.get(),
                                                    host.F.get(), nz, ny, nx));

    // The device buffers are freed only after the files and the finiteness check, and on every
    // path that reaches here; the host staging arrays stay alive in gpu.
    cudaFree(d_EX);
    cudaFree(d_EY);
    cudaFree(d_EZ);
    cudaFree(d_F);
    cudaFree(d_N);
    cudaFree(d_X);
    cudaFree(d_Y);
    cudaFree(d_KX);
    cudaFree(d_KY);
    return all_written && finite;
}
