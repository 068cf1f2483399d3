// Every field of the run records with its name and its value after reset(), so that
// tests can set, reset, copy and compare the records field by field.
#pragma once

#include <string>

#include "system/system.h"

// Pairs a field's name with a pointer to that member of Record and the value reset() leaves there,
// so a test can reach the field of any record as rec.*field.member and name it in a failure
// message.
template <typename Record, typename T>
struct RecordField {
    const char* name;
    T Record::*member;
    T resetValue;
};

// struct_sysOptions, without sysname.
inline const RecordField<sysOptions, bool> optionBools[] = {
    {"updated", &sysOptions::updated, false},
    {"smooth", &sysOptions::smooth, false},
    {"irradiance", &sysOptions::irradiance, false},
    {"energyflux", &sysOptions::energyflux, false},
    {"absorption", &sysOptions::absorption, false},
    {"bidirectional", &sysOptions::bidirectional, false},
    {"multithreaded", &sysOptions::multithreaded, false},
    {"distributed", &sysOptions::distributed, false},
    {"evanescent", &sysOptions::evanescent, true},
    {"efield", &sysOptions::efield, true},
    {"hfield", &sysOptions::hfield, false},
    {"permittivity", &sysOptions::permittivity, false},
    {"permeability", &sysOptions::permeability, false},
};
// scramble() numbers these fields by their position in this array, so with seed 1 iterations gets
// 117 and nz gets 126.
inline const RecordField<sysOptions, int> optionInts[] = {
    {"iterations", &sysOptions::iterations, 1},
    {"threads", &sysOptions::threads, 1},
    {"workers", &sysOptions::workers, 0},
    {"workersDone", &sysOptions::workersDone, 1},
    {"nodes", &sysOptions::nodes, 1},
    {"iz", &sysOptions::iz, 0},
    {"izlast", &sysOptions::izlast, 0},
    {"nx", &sysOptions::nx, 1},
    {"ny", &sysOptions::ny, 1},
    {"nz", &sysOptions::nz, 0},
};
// These are scrambled after the ints with the same running counter, so x sits at position 10: seed
// 1 gives x = 110.25 and f = 117.25, and the .25 keeps them off every int value.
inline const RecordField<sysOptions, double> optionReals[] = {
    {"x", &sysOptions::x, 0.0},   {"y", &sysOptions::y, 0.0},   {"z", &sysOptions::z, 0.0},
    {"t", &sysOptions::t, 0.0},   {"dx", &sysOptions::dx, 1.0}, {"dy", &sysOptions::dy, 1.0},
    {"dz", &sysOptions::dz, 1.0}, {"f", &sysOptions::f, 1.0},
};
// Each of these single enum fields is set in scramble() by the seed's parity rather than by a
// loop.
inline const RecordField<sysOptions, scale> optionScale = {"scl", &sysOptions::scl, M};
inline const RecordField<sysOptions, method> optionMethod = {"mth", &sysOptions::mth, WPM};
inline const RecordField<sysOptions, polarization> optionPolarization = {"p", &sysOptions::p, NA};

// struct_layer: its 24 reals (the type t is separate).
inline const RecordField<layer, double> layerReals[] = {
    {"x", &layer::x, 0},           {"y", &layer::y, 0},         {"z", &layer::z, 0},
    {"r", &layer::r, 0},           {"f", &layer::f, 0},         {"px", &layer::px, 0},
    {"wx", &layer::wx, 0},         {"py", &layer::py, 0},       {"wy", &layer::wy, 0},
    {"rin", &layer::rin, 0},       {"rout", &layer::rout, 0},   {"n", &layer::n, 0},
    {"k", &layer::k, 0},           {"eps_r", &layer::eps_r, 0}, {"eps_i", &layer::eps_i, 0},
    {"ne", &layer::ne, 0},         {"ke", &layer::ke, 0},       {"epse_r", &layer::epse_r, 0},
    {"epse_i", &layer::epse_i, 0}, {"se", &layer::se, 0},       {"sm", &layer::sm, 0},
    {"dx", &layer::dx, 0},         {"dy", &layer::dy, 0},       {"dz", &layer::dz, 0},
};

// struct_emfield: its ten reals (the shape s is separate).
inline const RecordField<emfield, double> waveReals[] = {
    {"x", &emfield::x, 0},           {"y", &emfield::y, 0},
    {"z", &emfield::z, 0},           {"amp", &emfield::amp, 0},
    {"lambda", &emfield::lambda, 0}, {"theta", &emfield::theta, 0},
    {"phi", &emfield::phi, 0},       {"beta", &emfield::beta, 0},
    {"sigmax", &emfield::sigmax, 0}, {"sigmay", &emfield::sigmay, 0},
};

// Fills every field of each record with a value that differs from the one another
// seed gives; with an odd seed every field also differs from its reset value.
inline void scramble(sysOptions* so, int seed) {
    so->sysname = "scrambled" + std::to_string(seed);
    // A bool has only two values, so an odd seed flips each one from its reset value and an even
    // seed leaves it equal to it; two seeds of the same parity give the same bools.
    for (const auto& b : optionBools) so->*b.member = seed % 2 == 1 ? !b.resetValue : b.resetValue;
    // i runs on across both loops below, so no two numeric fields of one record share a value for
    // a given seed.
    int i = 0;
    for (const auto& v : optionInts) so->*v.member = 100 * seed + 17 + i++;
    for (const auto& v : optionReals) so->*v.member = 100.0 * seed + 0.25 + i++;
    // Even seeds pick NM, FDTD and TE, and odd seeds pick PM, RCWA and TM.
    so->scl = seed % 2 == 0 ? NM : PM;
    so->mth = seed % 2 == 0 ? FDTD : RCWA;
    so->p = seed % 2 == 0 ? TE : TM;
}

inline void scramble(layer* l, int seed) {
    // The type alternates with parity, and each of the 24 reals gets 100 seed + 0.25 + its
    // position, so seed 2 gives x = 200.25 and dz = 223.25.
    l->t = seed % 2 == 0 ? MZEHNDER : SPLITTER;
    int i = 0;
    for (const auto& v : layerReals) l->*v.member = 100.0 * seed + 0.25 + i++;
}

inline void scramble(emfield* w, int seed) {
    // This follows the layer's scheme: seed 1 gives PLANE, x = 100.25 and sigmay = 109.25.
    w->s = seed % 2 == 0 ? GAUSSIAN : PLANE;
    int i = 0;
    for (const auto& v : waveReals) w->*v.member = 100.0 * seed + 0.25 + i++;
}
