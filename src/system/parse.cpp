// The configuration file reader: sections of key=value lines into the run records.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "system/system.h"

namespace {

const char* const RED = "\x1b[31m";
const char* const RESET = "\x1b[0m";

// Reads the next line of fp into buf (at most MAX_CHARS_PER_LINE - 1 characters,
// NUL-terminated). The newline is consumed and not stored. Returns false when the
// file holds no further line. *length receives the full length of the line, so a
// line that did not fit can be detected; the characters beyond the buffer are
// consumed and dropped, never kept in memory.
bool readLine(std::FILE* fp, char* buf, long* length) {
    long n = 0;
    int c = std::getc(fp);
    if (c == EOF) return false;
    while (c != EOF && c != '\n') {
        if (n < MAX_CHARS_PER_LINE - 1) buf[n] = static_cast<char>(c);
        ++n;
        c = std::getc(fp);
    }
    buf[n < MAX_CHARS_PER_LINE - 1 ? n : MAX_CHARS_PER_LINE - 1] = '\0';
    *length = n;
    return true;
}

[[noreturn]] void fail(const std::string& text, bool is_quiet) {
    if (!is_quiet) std::cout << RED << "[E] Error! " << text << RESET << std::endl;
    std::exit(-1);
}

bool toBool(const char* v) {
    return std::strcmp(v, "1") == 0;
}

// The leading decimal integer, 0 without one (atoi's reading), held at the bounds of
// int when it lies beyond them instead of wrapping around.
int toInt(const char* v) {
    const long n = std::strtol(v, nullptr, 10);
    return static_cast<int>(std::clamp<long>(n, INT_MIN, INT_MAX));
}

void applyGlobal(sysOptions* so, const char* key, const char* value) {
    struct BoolKey {
        const char* key;
        bool sysOptions::*field;
    };
    static const BoolKey bools[] = {
        {"evanescent", &sysOptions::evanescent},
        {"irradiance", &sysOptions::irradiance},
        {"energyflux", &sysOptions::energyflux},
        {"absorption", &sysOptions::absorption},
        {"bidirectional", &sysOptions::bidirectional},
        {"multithreaded", &sysOptions::multithreaded},
        {"distributed", &sysOptions::distributed},
        {"efield", &sysOptions::efield},
        {"calcE", &sysOptions::efield},
        {"hfield", &sysOptions::hfield},
        {"calcH", &sysOptions::hfield},
        {"permittivity", &sysOptions::permittivity},
        {"permeability", &sysOptions::permeability},
        {"smooth", &sysOptions::smooth},
    };
    for (const BoolKey& b : bools) {
        if (std::strcmp(key, b.key) == 0) {
            so->*b.field = toBool(value);
            return;
        }
    }
    struct IntKey {
        const char* key;
        int sysOptions::*field;
    };
    static const IntKey ints[] = {{"threads", &sysOptions::threads},
                                  {"nodes", &sysOptions::nodes},
                                  {"iterations", &sysOptions::iterations}};
    for (const IntKey& i : ints) {
        if (std::strcmp(key, i.key) == 0) {
            so->*i.field = toInt(value);
            return;
        }
    }
    // The extents are read as integers and stored as reals.
    struct ExtentKey {
        const char* key;
        double sysOptions::*field;
    };
    static const ExtentKey extents[] = {
        {"x", &sysOptions::x}, {"y", &sysOptions::y}, {"z", &sysOptions::z}};
    for (const ExtentKey& e : extents) {
        if (std::strcmp(key, e.key) == 0) {
            so->*e.field = static_cast<double>(toInt(value));
            return;
        }
    }
    static const IntKey counts[] = {
        {"nx", &sysOptions::nx}, {"ny", &sysOptions::ny}, {"nz", &sysOptions::nz}};
    for (const IntKey& c : counts) {
        if (std::strcmp(key, c.key) == 0) {
            so->*c.field = toInt(value);
            return;
        }
    }
    if (std::strcmp(key, "scale") == 0) {
        static const char* const words[] = {"m", "dm", "cm", "mm", "um", "nm"};
        static const scale units[] = {M, DM, CM, MM, UM, NM};
        for (int i = 0; i < 6; ++i)
            if (std::strcmp(value, words[i]) == 0) so->scl = units[i];
    } else if (std::strcmp(key, "method") == 0) {
        static const char* const words[] = {"vwpm", "wpm", "vbpm", "bpm", "fdtd", "rcwa"};
        static const method methods[] = {VWPM, WPM, VBPM, BPM, FDTD, RCWA};
        for (int i = 0; i < 6; ++i)
            if (std::strcmp(value, words[i]) == 0) so->mth = methods[i];
    } else if (std::strcmp(key, "polarization") == 0) {
        static const char* const words[] = {"te", "tm", "na"};
        static const polarization kinds[] = {TE, TM, NA};
        for (int i = 0; i < 3; ++i)
            if (std::strcmp(value, words[i]) == 0) so->p = kinds[i];
    }
}

void applyWave(emfield* fd, const char* key, const char* value) {
    if (std::strcmp(key, "shape") == 0) {
        static const char* const words[] = {"plane", "gaussian", "random"};
        static const shape shapes[] = {PLANE, GAUSSIAN, RANDOM};
        for (int i = 0; i < 3; ++i)
            if (std::strcmp(value, words[i]) == 0) fd->s = shapes[i];
        return;
    }
    struct RealKey {
        const char* key;
        double emfield::*field;
    };
    static const RealKey reals[] = {
        {"x", &emfield::x},           {"y", &emfield::y},           {"z", &emfield::z},
        {"amp", &emfield::amp},       {"theta", &emfield::theta},   {"phi", &emfield::phi},
        {"beta", &emfield::beta},     {"lambda", &emfield::lambda}, {"sigmax", &emfield::sigmax},
        {"sigmay", &emfield::sigmay},
    };
    for (const RealKey& r : reals) {
        if (std::strcmp(key, r.key) == 0) {
            fd->*r.field = std::atof(value);
            return;
        }
    }
}

void applyLayer(layer* lr, const char* key, const char* value) {
    if (std::strcmp(key, "type") == 0) {
        static const char* const words[] = {"homog", "grating", "waveguide", "taper",
                                            "lens",  "asphere", "splitter",  "mzehnder"};
        static const component kinds[] = {HOMOG, GRATING, WGUIDE,   TAPER,
                                          LENS,  ASPHERE, SPLITTER, MZEHNDER};
        for (int i = 0; i < 8; ++i)
            if (std::strcmp(value, words[i]) == 0) lr->t = kinds[i];
        return;
    }
    struct RealKey {
        const char* key;
        double layer::*field;
    };
    static const RealKey reals[] = {
        {"x", &layer::x},         {"y", &layer::y},           {"z", &layer::z},
        {"r", &layer::r},         {"f", &layer::f},           {"rin", &layer::rin},
        {"rout", &layer::rout},   {"n", &layer::n},           {"k", &layer::k},
        {"eps_r", &layer::eps_r}, {"eps_i", &layer::eps_i},   {"ne", &layer::ne},
        {"ke", &layer::ke},       {"epse_r", &layer::epse_r}, {"epse_i", &layer::epse_i},
        {"px", &layer::px},       {"py", &layer::py},         {"wx", &layer::wx},
        {"wy", &layer::wy},       {"se", &layer::se},         {"sm", &layer::sm},
    };
    for (const RealKey& r : reals) {
        if (std::strcmp(key, r.key) == 0) {
            lr->*r.field = std::atof(value);
            return;
        }
    }
}

// Fills the material form that the file did not give from the one it did.
void completeLayer(layer* lr, bool permittivity) {
    if (permittivity) {
        const cpx n = epsToN(cpx(lr->eps_r, lr->eps_i));
        const cpx ne = epsToN(cpx(lr->epse_r, lr->epse_i));
        lr->n = n.real();
        lr->k = n.imag();
        lr->ne = ne.real();
        lr->ke = ne.imag();
    } else {
        const cpx eps = nToEps(cpx(lr->n, lr->k));
        const cpx epse = nToEps(cpx(lr->ne, lr->ke));
        lr->eps_r = eps.real();
        lr->eps_i = eps.imag();
        lr->epse_r = epse.real();
        lr->epse_i = epse.imag();
    }
}

}  // namespace

bool removeBlanks(char* s) {
    char* out = s;
    for (const char* in = s; *in != '\0'; ++in) {
        if (*in != ' ') *out++ = *in;
    }
    *out = '\0';
    return true;
}

bool readConfiguration(std::FILE* fp, sysOptions* so, std::vector<struct_layer>* layers,
                       std::vector<struct_emfield>* fields, bool is_quiet, std::string* error) {
    emfield fd;
    layer lr;
    fd.reset();
    lr.reset();

    section s = NONE;
    section e = NONE;
    char buf[MAX_CHARS_PER_LINE];
    long length = 0;
    long lineNumber = 0;
    long firstLongLine = 0;

    while (readLine(fp, buf, &length)) {
        ++lineNumber;
        if (length >= MAX_CHARS_PER_LINE) {
            // Never act on a line that was cut: remember it and reject the file at its end.
            if (firstLongLine == 0) firstLongLine = lineNumber;
            continue;
        }
        removeBlanks(buf);

        char* save = nullptr;
        char* token = strtok_r(buf, DELIMITER, &save);
        if (token == nullptr) continue;
        char* key = strtok_r(token, ASSIGN, &save);
        if (key == nullptr) continue;  // nothing but "=" characters
        char* value = strtok_r(nullptr, END, &save);

        if (value == nullptr) {
            if (!is_quiet) std::cout << "\t\t\t\t" << key << std::endl;
            if (std::strcmp(key, "[global]") == 0) {
                s = GLOBAL_S;
            } else if (std::strcmp(key, "[wave]") == 0) {
                s = WAVE_S;
            } else if (std::strcmp(key, "[layer]") == 0) {
                s = LAYER_S;
            } else if (std::strcmp(key, "[fdtd]") == 0) {
                s = FDTD_S;
            } else if (std::strcmp(key, "[rcwa]") == 0) {
                s = RCWA_S;
            } else if (std::strcmp(key, "[/global]") == 0) {
                e = GLOBAL_E;
            } else if (std::strcmp(key, "[/wave]") == 0) {
                e = WAVE_E;
            } else if (std::strcmp(key, "[/layer]") == 0) {
                e = LAYER_E;
            }
        } else {
            if (!is_quiet) std::cout << "\t\t\t\t\t" << key << " =\t" << value << std::endl;
            if (s == GLOBAL_S) {
                applyGlobal(so, key, value);
            } else if (s == WAVE_S) {
                applyWave(&fd, key, value);
            } else if (s == LAYER_S) {
                applyLayer(&lr, key, value);
            }
        }

        if (s == LAYER_S && e == LAYER_E) {
            completeLayer(&lr, so->permittivity);
            layers->push_back(lr);
            s = e = NONE;
            lr.reset();
        } else if (e == WAVE_E && s == WAVE_S) {
            fields->push_back(fd);
            s = e = NONE;
            fd.reset();
        } else if (e == GLOBAL_E && s == GLOBAL_S) {
            s = e = NONE;
        }
    }

    if (std::ferror(fp) != 0) {
        *error = "Configuration file could not be read.";
        return false;
    }
    if (firstLongLine != 0) {
        *error = "Line " + std::to_string(firstLongLine) +
                 " of the configuration file is longer than 79 characters.";
        return false;
    }

    if (so->nz != 0) so->dz = so->z / so->nz;
    if (so->ny != 0) so->dy = so->y / so->ny;
    if (so->nx != 0) so->dx = so->x / so->nx;
    static const double unitFactors[] = {1.0, 0.1, 0.01, 0.001, 1e-06, 1e-09, 1e-12};
    if (so->scl >= M && so->scl <= PM) so->f = unitFactors[so->scl];
    so->updated = true;
    return true;
}

void parse(const std::string& filename, sysOptions* so, std::vector<struct_layer>* layers,
           std::vector<struct_emfield>* fields, bool is_quiet) {
    so->reset();
    so->sysname = filename;

    std::FILE* fp = std::fopen(filename.c_str(), "r");
    if (fp == nullptr) fail("Configuration file could not be opened.", is_quiet);
    std::string error;
    const bool ok = readConfiguration(fp, so, layers, fields, is_quiet, &error);
    std::fclose(fp);
    if (!ok) fail(error, is_quiet);
}
