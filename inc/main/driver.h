// What the simulation driver and its GPU branch share: version and
// help texts, option defaults, allocation check and small helpers.
#pragma once

#include <cstdlib>
#include <iostream>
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

// Ends the process with status 255 when a host allocation returned null.
template <typename T>
void check(const T* array, std::string s) {
    if (array == nullptr) {
        std::cout << "Error - Memory allocation " << s << std::endl;
        exit(-1);
    }
}

// Smallest power of two, starting at 1, that is not below x (at most 2^30).
int nextpow2(double x);

// Name of the results table: the value of -r or --store-results (the long form
// wins), empty when neither carries a value.
std::string resultsTableName(int argc, char** argv);
