// Forward two-dimensional FFT of one slice over FFTW. The wisdom of earlier runs
// (wpm/wisdom_file.h) is imported before the first plan and kept after every plan.
#pragma once

#include <fftw3.h>

#include <cstdint>
#include <string>

#include "system/system.h"

// Once per process: FFTW's threads layer, every plan made for one thread. The
// first SliceFft calls it; so does the wisdom file's check, whose child imports the
// wisdom into a planner set up as the run's.
void start_planner();

// An out-of-place, unnormalised forward transform of ny rows of nx contiguous
// complex values: out[q*nx + p] = sum over j, i of in[j*nx + i] *
// exp(-2 pi i (p*i/nx + q*j/ny)).
//
// The plan is made for one thread with FFTW's measuring planner on scratch arrays of
// its own, so planning never touches the caller's arrays; fft() executes it on the
// caller's arrays (new-array execution). An array whose alignment differs from the
// scratch arrays' is reported on standard error and transformed through an aligned
// copy. A plan that cannot be made, or an in-place call, ends the process with
// status 1 and a message on standard error. Scratch arrays that cannot be had
// throw std::bad_alloc; FFTW's own data for the plan that cannot be had ends the
// process in FFTW (an abort), so callers leave room for memory_bytes() first.
class SliceFft {
  public:
    SliceFft(int ny, int nx);
    ~SliceFft();
    SliceFft(const SliceFft&) = delete;
    SliceFft& operator=(const SliceFft&) = delete;

    // Transforms in (ny*nx values, only read) into out (ny*nx values).
    void fft(const cpx* in, cpx* out);

    int rows() const { return ny_; }
    int columns() const { return nx_; }

    // The most memory that a transform of ny x nx values takes from its planning
    // to its end: the two scratch arrays and FFTW's data for the plan and its
    // executions, which grows with the lengths of the axes (long prime axes
    // take most).
    static std::uint64_t memory_bytes(int ny, int nx);

  private:
    int ny_;
    int nx_;
    std::size_t count_;
    fftw_complex* scratch_in_;
    fftw_complex* scratch_out_;
    fftw_plan plan_;
    bool warned_input_ = false;
    bool warned_output_ = false;
};
