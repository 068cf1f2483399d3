// Forward two-dimensional FFT of one slice over FFTW.
#pragma once

#include <fftw3.h>

#include <cstdint>
#include <string>

#include "system/system.h"

// Name of the wisdom file in the working directory: read before the first plan of
// the process and rewritten whole after every plan. Only a regular file (or a link
// to one) is read and rewritten; anything else is left alone, with a warning on
// standard error, and the process plans without wisdom. A file that cannot be
// rewritten is named once, "Warning - FFT: wisdom3.txt could not be written: the
// wisdom of this run is not kept" on standard error, and the run goes on.
constexpr const char* kWisdomFile = "wisdom3.txt";

// Finds out, once per process, whether the wisdom file can be given to FFTW, which
// ends the process on some damaged wisdom (an assertion): the file is read whole and
// a child process imports its content. Wisdom that the child fails on is not
// imported: the process plans without it and rewrites the file, after "Warning -
// FFT: wisdom3.txt holds wisdom that FFTW fails on: planning without its wisdom and
// replacing it" on standard error. A file that is not a regular file, or one that
// cannot be checked (it cannot be read, no child process can be made, or the process
// has more threads than one, which a child could not safely be made from), is
// neither read nor rewritten, also after a warning. The wisdom checked is the wisdom
// imported before the first plan; the file is not held open. Call it while the
// process has a single thread (before any OpenMP region), before the first
// SliceFft; the first SliceFft calls it otherwise.
void check_wisdom_file();

// Leaves the wisdom file alone for the rest of the process: it is neither read nor
// rewritten, after "Warning - FFT: wisdom3.txt <what>: planning without its wisdom
// and leaving it as it is" on standard error. Nothing happens when it is left alone
// already.
void leave_wisdom_file_alone(const std::string& what);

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
