// cuFFT's double-complex 2-D forward transform, computed with FFTW.
#include "cuda_standin/cufft.h"

#include <fftw3.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "standin_internal.h"

namespace cuda_standin {
namespace {

struct Plan {
    int rows;
    int columns;
    fftw_plan plan;
};

// Plans are never destroyed (cuFFT's plans live until the process ends).
std::mutex plansMutex;
std::vector<Plan>& plans() {
    static auto* all = new std::vector<Plan>;
    return *all;
}

// Bound on FFTW's own data for a plan and its executions: long prime axes take
// up to about 100 bytes per axis point, every plan a few hundred KiB.
constexpr std::uint64_t kPlanBytesPerAxisPoint = 128;
constexpr std::uint64_t kPlanBytes = 512 * 1024;

bool overlap(const cufftDoubleComplex* a, const cufftDoubleComplex* b, std::size_t count) {
    const auto x = reinterpret_cast<std::uintptr_t>(a);
    const auto y = reinterpret_cast<std::uintptr_t>(b);
    const std::size_t bytes = count * sizeof(cufftDoubleComplex);
    return x < y + bytes && y < x + bytes;
}

}  // namespace
}  // namespace cuda_standin

cufftResult cufftPlan2d(cufftHandle* plan, int nx, int ny, cufftType type) {
    if (plan == nullptr) return CUFFT_INVALID_VALUE;
    if (type != CUFFT_Z2Z) return CUFFT_INVALID_TYPE;
    if (nx < 1 || ny < 1) return CUFFT_INVALID_SIZE;
    const std::size_t count = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);

    std::lock_guard<std::mutex> lock(cuda_standin::plansMutex);
    // The planner may overwrite its arrays: it gets scratch arrays of its own.
    // Unaligned planning lets the plan run on any slice of a device volume.
    fftw_complex* in = fftw_alloc_complex(count);
    fftw_complex* out = fftw_alloc_complex(count);
    fftw_plan made = nullptr;
    if (in != nullptr && out != nullptr) {
        made = fftw_plan_dft_2d(nx, ny, in, out, FFTW_FORWARD, FFTW_ESTIMATE | FFTW_UNALIGNED);
    }
    const bool allocated = in != nullptr && out != nullptr;
    fftw_free(in);
    fftw_free(out);
    if (!allocated) return CUFFT_ALLOC_FAILED;
    if (made == nullptr) return CUFFT_INTERNAL_ERROR;

    auto& all = cuda_standin::plans();
    all.push_back(cuda_standin::Plan{nx, ny, made});
    *plan = static_cast<cufftHandle>(all.size());
    return CUFFT_SUCCESS;
}

std::uint64_t fftPlanHostBytes(int nx, int ny) {
    if (nx < 1 || ny < 1) return 0;
    const std::uint64_t rows = static_cast<std::uint64_t>(nx);
    const std::uint64_t columns = static_cast<std::uint64_t>(ny);
    return 2 * rows * columns * sizeof(fftw_complex) +
           (rows + columns) * cuda_standin::kPlanBytesPerAxisPoint + cuda_standin::kPlanBytes;
}

cufftResult cufftExecZ2Z(cufftHandle plan, cufftDoubleComplex* idata, cufftDoubleComplex* odata,
                         int direction) {
    cuda_standin::Plan p{};
    {
        std::lock_guard<std::mutex> lock(cuda_standin::plansMutex);
        const auto& all = cuda_standin::plans();
        if (plan < 1 || static_cast<std::size_t>(plan) > all.size()) return CUFFT_INVALID_PLAN;
        p = all[static_cast<std::size_t>(plan) - 1];
    }
    if (direction != CUFFT_FORWARD || idata == nullptr || odata == nullptr) {
        return CUFFT_INVALID_VALUE;
    }
    const std::size_t count =
        static_cast<std::size_t>(p.rows) * static_cast<std::size_t>(p.columns);
    const std::size_t bytes = count * sizeof(cufftDoubleComplex);
    if (!cuda_standin::isDeviceRange(idata, bytes) || !cuda_standin::isDeviceRange(odata, bytes) ||
        cuda_standin::overlap(idata, odata, count)) {
        return CUFFT_INVALID_VALUE;
    }
    static_assert(sizeof(cufftDoubleComplex) == sizeof(fftw_complex));
    fftw_execute_dft(p.plan, reinterpret_cast<fftw_complex*>(idata),
                     reinterpret_cast<fftw_complex*>(odata));
    return CUFFT_SUCCESS;
}
