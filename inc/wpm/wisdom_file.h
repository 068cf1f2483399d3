// The wisdom file: FFTW's planning wisdom, kept between runs in the working
// directory. It owns the file's name, its reading, its check and its warnings; the
// slice transform (wpm/slice_fft.h) only asks it to import the wisdom before its
// first plan and to keep the wisdom after every plan.
#pragma once

#include <string>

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

// Once per process, before the first plan: checks the wisdom file (unless that was
// done) and imports the wisdom it found sound into FFTW's planner.
void import_wisdom_file();

// Rewrites the wisdom file whole (see writeWholeFile) with FFTW's wisdom, unless it
// is left alone, so that a reader never sees half a file. A file that cannot be
// written (read-only for the user, a file size limit) is named once, on standard
// error, and not tried again: the run goes on with the wisdom it has.
void store_wisdom_file();
