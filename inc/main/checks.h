// The checks of a run before anything is allocated: the configuration, the layers,
// the results table, the memory and the wisdom file.
#pragma once

#include <string>
#include <vector>

#include "main/options.h"
#include "main/run_state.h"
#include "system/system.h"

// Why a run cannot go on with the configuration read into so and fv, or an empty
// string when it can. The run needs at least one cell and a positive, finite
// spacing (in metres) on every axis, a cell count that fits an int, and a wave
// whose first non-zero wavelength is positive and finite. The last wave, whose field
// the run starts from, needs finite values of everything its field is made of
// (lambda, amp, theta, phi, x, y, z, and sigmax, sigmay when Gaussian), a positive
// wavelength, non-zero widths when Gaussian, a non-zero amplitude and a direction
// into +z (travelsIntoPlusZ). In metres, as the set-up forms them (incidentScales),
// the run's and the last wave's wave number 6.2831853 / lambda must be finite, and
// for the last wave a Gaussian's squared widths finite and non-zero, a random wave's
// largest amplitude finite and the flux of slice 0 non-zero and finite. Of the waves
// before it, only the direction of each and the first non-zero wavelength are
// checked; their other values are only echoed. The text names the fault
// and reads as "Error, <fault> in <file>.".
std::string configurationFault(const sysOptions* so, const std::vector<struct_emfield>* fv);

// Ends the run with status 255 after a configuration fault: "Error, <fault> in
// <fname>." unless quiet.
[[noreturn]] void configurationError(bool is_quiet, const std::string& fault,
                                     const std::string& fname);

// Checks the run that options and config describe before anything is allocated,
// after the lines of its switches and method (unless quiet), and ends it with its
// message and status 255 at the first fault: a method other than VWPM, a fault of
// grid and waves (configurationFault), a layer that cannot be painted, a results
// table that is another file of the run (with -r and -p or -g; resultsTableFault),
// more memory than is available (memoryFault). For a CPU run it then checks the
// wisdom file while the process has one thread, leaving alone one that is another
// file of the run.
void checkRun(const RunOptions& options, const RunConfiguration& config);
