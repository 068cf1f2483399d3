// Small constructors of options and layers for the tests.
#pragma once

#include <cstddef>
#include <vector>

#include "system/system.h"

inline sysOptions makeOptions(int nx, int ny, int nz, double dx, double dy, double dz,
                              double f = 1.0) {
    sysOptions so;
    so.reset();
    so.nx = nx;
    so.ny = ny;
    so.nz = nz;
    so.dx = dx;
    so.dy = dy;
    so.dz = dz;
    so.f = f;
    return so;
}

// A layer of type t and thickness z with a core of 1.5 + 0.01i in surroundings of 1 + 0i.
inline layer makeLayer(component t, double z) {
    layer l;
    l.reset();
    l.t = t;
    l.z = z;
    l.n = 1.5;
    l.k = 0.01;
    l.ne = 1.0;
    l.ke = 0.0;
    return l;
}

// A value that no builder or set-up writes, to see which cells were left alone.
inline const cpx untouched(-7.0, -7.0);

inline std::vector<cpx> untouchedVolume(std::size_t cells) {
    return std::vector<cpx>(cells, untouched);
}
