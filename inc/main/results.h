// Result files of a run: cross-sections, flux profiles, the results table, and the
// comparison of the GPU fields with the CPU fields.
//
// Every writer returns true when its file was written in full. A file that cannot
// be opened or written is reported with a red line on standard error naming it; the
// caller goes on with the run and ends it with a failure status. Cross-sections and
// flux profiles replace their file whole (writeWholeFile, files/whole_file.h): a file
// under its name is never half-written, and a failed write leaves the old one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kernel/gpu_platform.h"
#include "main/run_state.h"
#include "system/system.h"

// The result files that runs write into the working directory, in the order of
// kResultFiles, which is the one list of their names: the writers take their names
// from it, and the checks of the results table and the wisdom file compare with
// every name in it.
enum class ResultFile {
    N_sys,
    EX_inp,
    EY_inp,
    EZ_inp,
    EX_cpu,
    EY_cpu,
    EZ_cpu,
    EFlux_cpu,
    EFlux_cpu_Z,
    EX_gpu,
    EY_gpu,
    EZ_gpu,
    EFlux_gpu,
    EFlux_gpu_Z,
    Count
};
inline constexpr std::array<const char*, static_cast<std::size_t>(ResultFile::Count)> kResultFiles =
    {"N_sys.csv",  "EX_inp.csv", "EY_inp.csv",    "EZ_inp.csv",      "EX_cpu.csv",
     "EY_cpu.csv", "EZ_cpu.csv", "EFlux_cpu.csv", "EFlux_cpu_Z.csv", "EX_gpu.csv",
     "EY_gpu.csv", "EZ_gpu.csv", "EFlux_gpu.csv", "EFlux_gpu_Z.csv"};

// The name of result file f.
constexpr const char* fileName(ResultFile f) {
    return kResultFiles[static_cast<std::size_t>(f)];
}

// Which file of the run the name leads to, as "the configuration file <fname>" or
// "the result file <name>", or an empty string when it leads to none of them. Names
// are compared by what they lead to: an existing file by device and inode, a name
// that does not exist yet (after its symbolic links) by its directory's device and
// inode and its last component. Line breaks of the names are shown as \n and \r.
std::string ownFileOf(const std::string& name, const std::string& fname);

// Why the results table of option -r may not take this run's lines, or an empty
// string when it may: the table is a file that the program itself reads or writes
// (ownFileOf, or the wisdom file), or fname holds a character that would split its
// line of the table (";", a line feed or a carriage return). The text names the
// fault and reads as "Error - <fault>.".
std::string resultsTableFault(const std::string& table, const std::string& fname);

// Relative error above which compare() reports a cell.
const double COMPARE_TOLERANCE = 0.0001;

// Number of layers of a cross-section in plane p: nz for XY (and any unlisted
// value), ny for XZ and ZX, nx for YZ and ZY.
int planeLayers(plane p, int nz, int ny, int nx);

// Writes the cross-section of layer s (every layer when s is -1) in plane p: the
// real part of each complex cell, the value of each real cell. Each row ends with
// ",\n", each block with one more "\n".
bool store_array(const cpx* array, const int nz, const int ny, const int nx,
                 const std::string filename, plane p, const int s);
bool store_array(const double* array, const int nz, const int ny, const int nx,
                 const std::string filename, plane p, const int s);
bool store_array(const cufftDoubleComplex* array, const int nz, const int ny, const int nx,
                 const std::string filename, plane p, const int s);

// The propagation path whose flux profile is written.
typedef enum { GPU_RUN, CPU_RUN } fluxRun;

// Writes the cross-sections of EX, EY and EZ (store_array) under the three result
// files that start at ex (EX_inp, EX_cpu or EX_gpu), each also when one before it
// failed; true when all three were written in full.
bool store_fields(const cpx* EX, const cpx* EY, const cpx* EZ, ResultFile ex, int nz, int ny,
                  int nx, plane p, int s);
bool store_fields(const cufftDoubleComplex* EX, const cufftDoubleComplex* EY,
                  const cufftDoubleComplex* EZ, ResultFile ex, int nz, int ny, int nx, plane p,
                  int s);

// Writes the result files of a finished run: its fields (store_fields), its flux
// (EFlux_cpu or EFlux_gpu) and its flux profile (EFlux_cpu_Z or EFlux_gpu_Z,
// store_flux_profile); true when all of them were written in full.
bool store_run_files(fluxRun run, const cpx* EX, const cpx* EY, const cpx* EZ, const double* F,
                     int nz, int ny, int nx, plane p, int s, bool is_quiet);
bool store_run_files(fluxRun run, const cufftDoubleComplex* EX, const cufftDoubleComplex* EY,
                     const cufftDoubleComplex* EZ, const double* F, int nz, int ny, int nx, plane p,
                     int s, bool is_quiet);

// Writes an empty line and then the flux of every slice divided by that of slice 0;
// unless quiet, reports the flux of slice 0 on the console.
bool store_flux_profile(const double* F, int nz, int ny, int nx, const std::string& filename,
                        fluxRun run, bool is_quiet);

// Host memory that store_flux_profile takes for nz slices besides F: the profile
// of nz values.
std::uint64_t fluxProfileBytes(int nz);

// Appends one line to the results table in one write, so that lines of processes
// sharing the table never mix, and whole or not at all (appendWhole,
// files/whole_file.h): a table that cannot take all of it is cut back to its length
// before. The name is opened as given, so a pipe, a terminal or /dev/stdout takes
// the line; a table that is the file standard output (or standard error) already
// writes to takes the line through that stream, in its place among the console
// text. A table that does not exist yet is made with its header before the line;
// an existing file, even an empty one, gets no header. The speed-up column is
// cpuTime / kernelTime.
bool store_results(const std::string filename, const std::string cfile, const int kernel,
                   const int blockSize, const int nz, const int ny, const int nx,
                   const double kernelTime, const double cpuTime, const double err);

// Largest relative error |(gpu - cpu) / cpu| over all cells; prints a red line for
// every cell above COMPARE_TOLERANCE, also in quiet runs. Equal cells (0 and 0
// among them) have an error of 0. A cell where either value is not finite, or
// whose relative error is NaN, counts as above the tolerance: it is reported and
// makes the result infinite, or NaN when its error is NaN (a NaN result stays NaN).
double compare(const cufftDoubleComplex* gpu, const cpx* cpu, const int nz, const int ny,
               const int nx);

// The larger of two errors of compare(); NaN when either is NaN.
double maxError(double a, double b);

// The comparison of a run with -p, -g and -c: compares the GPU fields (gpu.h_EX …)
// with the CPU fields (host.EX …) with compare(), prints the largest error of each
// unless quiet and, with out.is_store, adds the comparison's results line (the
// propagation times of the GPU run and of the CPU run, cpuMs, and the largest
// error). Nothing happens where the GPU run left no fields. Returns false when the
// line could not be written.
bool compare_runs(const RunGrid& grid, const HostVolumes& host, const ResultOutput& out,
                  const GpuRun& gpu, double cpuMs);

// The first slice (0 ... nz-1) with a field or flux value that is not finite, or
// whose flux profile value (its flux over the flux of slice 0) is not finite; -1
// when there is none.
int firstNonFiniteSlice(const cpx* EX, const cpx* EY, const cpx* EZ, const double* F, int nz,
                        int ny, int nx);
int firstNonFiniteSlice(const cufftDoubleComplex* EX, const cufftDoubleComplex* EY,
                        const cufftDoubleComplex* EZ, const double* F, int nz, int ny, int nx);

// True when slice is -1 (firstNonFiniteSlice found every value finite); otherwise
// prints a red error naming the run and the slice, also in quiet runs, and returns
// false.
bool resultIsFinite(fluxRun run, int slice);
