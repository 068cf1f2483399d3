// The first steps of a run: reading its configuration, then setting up its grid,
// volumes and incident field, and writing its input cross-sections.
#pragma once

#include "chTimer/chTimer.h"
#include "main/options.h"
#include "main/run_state.h"

// Reads the configuration file options.fname into fresh records (parse), after
// "Initialization ...", and the file name lines unless quiet; starts initTimer,
// which runs until the set-up is done. A configuration that cannot be read ends
// the run with its message (unless quiet) and status 255.
RunConfiguration readRunConfiguration(const RunOptions& options, ChTimer& initTimer);

// Sets up the run that checkRun let go: the grid in metres, the axes, the index
// volume N (init_N), the flux F and the incident field of slice 0 (init_E), with
// their console lines unless quiet. A phase of slice 0 that is not finite ends the
// run as a configuration fault. The configuration records are freed, initTimer is
// stopped and reported, and the results' destination is taken from the options; a
// layer (-l) outside the plane of -x ends the run with a red error (also when
// quiet) and status 255 before any file is written.
Run setUpRun(const RunOptions& options, RunConfiguration config, ChTimer& initTimer);

// Writes the input cross-sections N_sys, EX_inp, EY_inp and EZ_inp; true when all
// were written in full.
bool store_input_files(const Run& run);
