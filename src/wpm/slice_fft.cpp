// The forward slice transform over FFTW: planning and execution.
#include "wpm/slice_fft.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include "wpm/wisdom_file.h"

namespace {

// A fault of the wrapper's use: the message on standard error, status 1.
[[noreturn]] void fail(const std::string& message) {
    std::cout.flush();
    std::cerr << "Error - FFT: " << message << std::endl;
    std::exit(1);
}

// Every plan is measured and leaves its input as it is.
constexpr unsigned kPlannerFlags = FFTW_MEASURE | FFTW_PRESERVE_INPUT;

// Once per process, before the first plan: FFTW's threads layer and the checked
// wisdom of earlier runs.
void prepare_planner() {
    static const bool ready = [] {
        start_planner();
        import_wisdom_file();
        return true;
    }();
    (void)ready;
}

// FFTW's data for one plan, measured on plans of up to 2 x 2000003 values: at
// most about 100 bytes per point of the two axes while it is planned and while
// it executes (prime lengths; powers of two take far less), and a few hundred
// KiB whatever the size.
constexpr std::uint64_t kPlanBytesPerAxisPoint = 128;
constexpr std::uint64_t kPlanBytes = 512 * 1024;

void warn_alignment(const char* role, const void* p) {
    std::cerr << "Warning - FFT: " << role << " array at " << p
              << " is not aligned like the arrays the plan was made for; transforming "
                 "through an aligned copy"
              << std::endl;
}

}  // namespace

void start_planner() {
    static const bool started = [] {
        if (fftw_init_threads() != 0) fftw_plan_with_nthreads(1);
        return true;
    }();
    (void)started;
}

SliceFft::SliceFft(int ny, int nx)
    : ny_(ny), nx_(nx), count_(0), scratch_in_(nullptr), scratch_out_(nullptr), plan_(nullptr) {
    prepare_planner();
    const std::string size = std::to_string(ny) + " x " + std::to_string(nx);
    if (ny < 1 || nx < 1) fail("no plan can be made for a transform of " + size + " values");
    count_ = static_cast<std::size_t>(ny) * static_cast<std::size_t>(nx);
    scratch_in_ = fftw_alloc_complex(count_);
    scratch_out_ = fftw_alloc_complex(count_);
    if (scratch_in_ == nullptr || scratch_out_ == nullptr) {
        // As any other allocation of the run that fails.
        fftw_free(scratch_in_);
        fftw_free(scratch_out_);
        throw std::bad_alloc();
    }
    plan_ = fftw_plan_dft_2d(ny, nx, scratch_in_, scratch_out_, FFTW_FORWARD, kPlannerFlags);
    if (plan_ == nullptr) fail("no plan can be made for a transform of " + size + " values");
    store_wisdom_file();
}

std::uint64_t SliceFft::memory_bytes(int ny, int nx) {
    const std::uint64_t rows = static_cast<std::uint64_t>(std::max(ny, 0));
    const std::uint64_t columns = static_cast<std::uint64_t>(std::max(nx, 0));
    return 2 * rows * columns * sizeof(fftw_complex) + (rows + columns) * kPlanBytesPerAxisPoint +
           kPlanBytes;
}

SliceFft::~SliceFft() {
    if (plan_ != nullptr) fftw_destroy_plan(plan_);
    fftw_free(scratch_in_);
    fftw_free(scratch_out_);
}

void SliceFft::fft(const cpx* in, cpx* out) {
    if (static_cast<const void*>(in) == static_cast<const void*>(out)) {
        fail("the out-of-place transform of " + std::to_string(ny_) + " x " + std::to_string(nx_) +
             " values was called in place");
    }
    // FFTW only reads the input of an out-of-place plan made with FFTW_PRESERVE_INPUT.
    auto* fin = reinterpret_cast<fftw_complex*>(const_cast<cpx*>(in));
    auto* fout = reinterpret_cast<fftw_complex*>(out);
    const bool in_ok = fftw_alignment_of(reinterpret_cast<double*>(fin)) ==
                       fftw_alignment_of(reinterpret_cast<double*>(scratch_in_));
    const bool out_ok = fftw_alignment_of(reinterpret_cast<double*>(fout)) ==
                        fftw_alignment_of(reinterpret_cast<double*>(scratch_out_));
    if (!in_ok && !warned_input_) {
        warn_alignment("input", in);
        warned_input_ = true;
    }
    if (!out_ok && !warned_output_) {
        warn_alignment("output", out);
        warned_output_ = true;
    }
    const std::size_t bytes = count_ * sizeof(fftw_complex);
    if (!in_ok) {
        std::memcpy(scratch_in_, in, bytes);
        fin = scratch_in_;
    }
    fftw_execute_dft(plan_, fin, out_ok ? fout : scratch_out_);
    if (!out_ok) std::memcpy(static_cast<void*>(out), scratch_out_, bytes);
}
