// Fuzz target: arbitrary bytes as a configuration file, through the reader and
// the checks that a run makes on what it read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "system/system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* fp = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (fp == nullptr) return 0;
    sysOptions so;
    so.reset();
    std::vector<layer> layers;
    std::vector<emfield> fields;
    std::string error;
    readConfiguration(fp, &so, &layers, &fields, true, &error);
    std::fclose(fp);
    return 0;
}
