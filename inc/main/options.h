// The command line of one run: read once, into one record, by one function.
#pragma once

#include <string>

#include "system/system.h"

// "Version 0.10".
extern const std::string VERSION;

const int DEFAULT_KERNEL = 0;
const int DEFAULT_BLOCK_SIZE = 16;
const plane DEFAULT_PLANE = XY;
const int DEFAULT_LAYER = 0;

// Writes the help text; argv is the program name as invoked.
void printHelp(const char* argv);

// What the command line asks of a run. Each option has a short and a long form
// (-i, --config-file), with one or two dashes; the long form wins over the short
// one, and of either the last occurrence. A value is the element after its option,
// whatever it is; integers are read as atoi reads them, clamped to int. Unknown
// options and malformed values are ignored.
struct RunOptions {
    bool help = false;                   // -h, --help
    bool version = false;                // -v, --version
    bool quiet = false;                  // -q, --quiet
    std::string fname = "<none>";        // -i, --config-file
    bool cpu = false;                    // -p, --run-cpu
    bool gpu = false;                    // -g, --run-gpu
    bool compare = false;                // -c, --compare
    bool store = false;                  // -r, --store-results, with or without a value
    std::string table;                   // the value of -r; empty when there is none
    int crossSection = -1;               // -x, --cross-section: 1 XZ, 2 YZ, else XY
    int layer = DEFAULT_LAYER;           // -l, --layer
    int kernel = DEFAULT_KERNEL;         // -k, --kernel, read only with -g
    int blockSize = DEFAULT_BLOCK_SIZE;  // -b, --block-size, read only with -g

    // The cross-section plane of -x.
    plane crossSectionPlane() const {
        return crossSection == 1 ? XZ : crossSection == 2 ? YZ : DEFAULT_PLANE;
    }
};

// Reads the command line argv of argc elements; element 0, the program name, is
// never an option.
RunOptions readOptions(int argc, char** argv);
