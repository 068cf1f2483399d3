// Layer builders: each paints one optical component into the slices of the index
// volume that start at so->izlast, and the checks that a layer can be painted.
#include "system/builders.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <vector>

#include "system/system.h"

namespace {

// The grid as the builders see it (all but the lens, which has its own conventions).
struct Grid {
    double scale;  // metres per file unit
    int NX, NY, NZ;
    double DX, DY;        // spacings in metres
    double AX, AY;        // apertures in metres
    double cellX, cellY;  // cell sizes in file units
};

Grid builderGrid(const sysOptions* so) {
    Grid g;
    g.scale = so->f;
    g.DX = effectiveSpacing(so->dx, g.scale);
    g.DY = effectiveSpacing(so->dy, g.scale);
    g.NX = effectiveCount(so->nx);
    g.NY = effectiveCount(so->ny);
    g.NZ = effectiveCount(so->nz);
    g.AX = g.NX * g.DX;
    g.AY = g.NY * g.DY;
    g.cellX = g.DX / g.scale;
    g.cellY = g.DY / g.scale;
    return g;
}

// Slices reserved from so->izlast on: the slice count, cut so as not to pass NZ.
int reserveSlices(const sysOptions* so, const layer& l, int NZ) {
    int s = static_cast<int>(sliceQuotient(so, l));
    if (s > NZ - so->izlast) s = NZ - so->izlast;
    return s;
}

// Writes every cell of the s slices from `first` on. sliceRule(j) is called once for
// the j-th reserved slice and returns the cell rule (ix, iy) -> n + ik of that slice.
template <class SliceRule>
void paintSlices(cpx* N, int NX, int NY, int first, int s, SliceRule sliceRule) {
    if (s <= 0 || NX <= 0 || NY <= 0) return;
    const std::size_t sliceSize = static_cast<std::size_t>(NX) * static_cast<std::size_t>(NY);
    for (int j = 0; j < s; ++j) {
        const auto cell = sliceRule(j);
        cpx* slice = N + static_cast<std::size_t>(first + j) * sliceSize;
        for (int iy = 0; iy < NY; ++iy) {
            cpx* row = slice + static_cast<std::size_t>(iy) * static_cast<std::size_t>(NX);
            for (int ix = 0; ix < NX; ++ix) row[ix] = cell(ix, iy);
        }
    }
}

// Half of a grating length in whole cells: floor(ceil(length / cell) * 0.5).
double gratingHalf(double length, double cell) {
    return std::floor(std::ceil(length / cell) * 0.5);
}

// Bar pattern of one grating axis for the cells 0 ... n-1: true where the cell lies off
// the bars. The quadrant from n/2 on decides; the cells before it mirror it.
std::vector<bool> gratingOff(int n, int half_period, int half_width) {
    std::vector<bool> off(static_cast<std::size_t>(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i) {
        const int q = i >= n / 2 ? i : n - 1 - i;
        const long long rem = (static_cast<long long>(q) + half_width / 2) % half_period;
        off[static_cast<std::size_t>(i)] = rem > half_width;
    }
    return off;
}

}  // namespace

double sliceQuotient(const sysOptions* so, const layer& l) {
    if (l.t == LENS) return std::ceil(l.z / so->dz);
    const double cellZ = effectiveSpacing(so->dz, so->f) / so->f;
    return std::ceil(l.z / cellZ);
}

const char* componentWord(component t) {
    switch (t) {
        case HOMOG:
            return "homog";
        case GRATING:
            return "grating";
        case WGUIDE:
            return "waveguide";
        case TAPER:
            return "taper";
        case LENS:
            return "lens";
        case ASPHERE:
            return "asphere";
        case SPLITTER:
            return "splitter";
        case MZEHNDER:
            return "mzehnder";
    }
    return "unknown";
}

std::string layerFault(const sysOptions* so, const layer& l) {
    if (l.t < HOMOG || l.t > MZEHNDER) return "";
    if (!std::isfinite(l.z)) return "the thickness is not a finite number.";
    if (l.z < 0) return "the thickness is negative.";
    if (l.t == LENS && so->dz == 0)
        return "the slice spacing dz is 0, so the lens has no slice count.";
    const double q = sliceQuotient(so, l);
    if (q < 0) return "the slice spacing dz is negative, so the slice count is negative.";
    if (!(q <= INT_MAX))
        return "the slice count (thickness over slice spacing, rounded up) does not fit an int.";

    if (l.t == GRATING) {
        const Grid g = builderGrid(so);
        const struct {
            double length, cell;
            bool period;
            const char* name;
        } halves[] = {{l.px, g.cellX, true, "the period in x"},
                      {l.py, g.cellY, true, "the period in y"},
                      {l.wx, g.cellX, false, "the ridge width in x"},
                      {l.wy, g.cellY, false, "the ridge width in y"}};
        for (const auto& h : halves) {
            const double half = gratingHalf(h.length, h.cell);
            if (h.period && !(half >= 1))
                return std::string(h.name) +
                       " spans at most one cell, so the grating has no half period.";
            if (!(std::fabs(half) <= INT_MAX))
                return std::string(h.name) + " is not a number of cells that fits an int.";
        }
    }

    // ASPHERE and MZEHNDER paint nothing; HOMOG paints its own material only.
    if (l.t == ASPHERE || l.t == MZEHNDER) return "";
    std::ostringstream fault;
    if (!(l.n > 0)) {
        fault << "the real index of the component's material is not positive (n = " << l.n << ").";
    } else if (l.t != HOMOG && !(l.ne > 0)) {
        fault << "the real index of the surrounding material is not positive (ne = " << l.ne
              << ").";
    }
    return fault.str();
}

std::uint64_t layerBuilderBytes(int nx, int ny) {
    // std::vector<bool> keeps its bits in whole 64-bit words.
    const auto words = [](int n) { return (static_cast<std::uint64_t>(n > 0 ? n : 0) + 63) / 64; };
    return (words(nx) + words(ny)) * sizeof(std::uint64_t);
}

int init_homog_system(cpx* N, const sysOptions* so, const layer& l) {
    const Grid g = builderGrid(so);
    const int s = reserveSlices(so, l, g.NZ);
    const cpx core(l.n, l.k);
    paintSlices(N, g.NX, g.NY, so->izlast, s, [&](int) { return [&](int, int) { return core; }; });
    return s;
}

int init_grating_system(cpx* N, const sysOptions* so, const layer& l) {
    const Grid g = builderGrid(so);
    const int s = reserveSlices(so, l, g.NZ);
    if (s <= 0) return s;
    const int npx2 = static_cast<int>(gratingHalf(l.px, g.cellX));
    const int npy2 = static_cast<int>(gratingHalf(l.py, g.cellY));
    const int nwx2 = static_cast<int>(gratingHalf(l.wx, g.cellX));
    const int nwy2 = static_cast<int>(gratingHalf(l.wy, g.cellY));
    const std::vector<bool> offX = gratingOff(g.NX, npx2, nwx2);
    const std::vector<bool> offY = gratingOff(g.NY, npy2, nwy2);
    const cpx core(l.n, l.k);
    const cpx outside(l.ne, l.ke);
    paintSlices(N, g.NX, g.NY, so->izlast, s, [&](int) {
        return [&](int ix, int iy) {
            return offX[static_cast<std::size_t>(ix)] && offY[static_cast<std::size_t>(iy)]
                       ? outside
                       : core;
        };
    });
    return s;
}

namespace {

// A circular core around (l.x, l.y) from the grid's centre whose radius may change from
// slice to slice: radius(j) is the radius in the j-th reserved slice.
template <class Radius>
int paintCore(cpx* N, const sysOptions* so, const layer& l, const Grid& g, int s, Radius radius) {
    const double centreX = (g.AX / g.scale) * 0.5 + l.x;
    const double centreY = (g.AY / g.scale) * 0.5 + l.y;
    const cpx core(l.n, l.k);
    const cpx outside(l.ne, l.ke);
    paintSlices(N, g.NX, g.NY, so->izlast, s, [&](int j) {
        const double R = radius(j);
        return [&, R](int ix, int iy) {
            const double X = ix * g.cellX - centreX;
            const double Y = iy * g.cellY - centreY;
            return X * X + Y * Y > R * R ? outside : core;
        };
    });
    return s;
}

}  // namespace

int init_wguide_system(cpx* N, const sysOptions* so, const layer& l) {
    const Grid g = builderGrid(so);
    const int s = reserveSlices(so, l, g.NZ);
    return paintCore(N, so, l, g, s, [&](int) { return l.r; });
}

int init_taper_system(cpx* N, const sysOptions* so, const layer& l) {
    const Grid g = builderGrid(so);
    const int s = reserveSlices(so, l, g.NZ);
    return paintCore(N, so, l, g, s, [&](int j) { return j * ((l.rout - l.rin) / s) + l.rin; });
}

int init_lens_system(cpx* N, const sysOptions* so, const layer& l) {
    const int NX = effectiveCount(so->nx);
    const int NY = effectiveCount(so->ny);
    const int NZ = effectiveCount(so->nz);
    const int s = reserveSlices(so, l, NZ);
    // Centre of the sphere in z: r before the last reserved slice for r > 0, |r| after
    // the first one otherwise.
    const double z0 = l.r > 0 ? (so->izlast + s - 1) * so->dz - l.r : so->izlast * so->dz - l.r;
    const cpx core(l.n, l.k);
    const cpx outside(l.ne, l.ke);
    const double rr = l.r * l.r;
    paintSlices(N, NX, NY, so->izlast, s, [&](int j) {
        const int iz = so->izlast + j;
        const double Z = iz * so->dz - z0 - l.dz;
        return [&, Z](int ix, int iy) {
            const double X = ix * so->dx - so->nx * so->dx * 0.5 - l.dx;
            const double Y = iy * so->dy - so->ny * so->dy * 0.5 - l.dy;
            return X * X + Y * Y + Z * Z > rr ? outside : core;
        };
    });
    return s;
}

int init_asphere_system(cpx*, const sysOptions* so, const layer& l) {
    return reserveSlices(so, l, effectiveCount(so->nz));
}

int init_splitter_system(cpx* N, const sysOptions* so, const layer& l) {
    const Grid g = builderGrid(so);
    const int s = reserveSlices(so, l, g.NZ);
    const double cx0 = (g.AX / g.scale) * 0.5 + l.x;
    const double cy0 = (g.AY / g.scale) * 0.5 + l.y;
    const cpx core(l.n, l.k);
    const cpx outside(l.ne, l.ke);
    paintSlices(N, g.NX, g.NY, so->izlast, s, [&](int liz) {
        // Arctangent S-curve from 0 towards 1.6076 (atan of pi over pi/2, twice).
        const double atan_shape =
            (std::atan((6.2831853 / s) * (liz - s / 2)) + 1.262627255348652) / 1.570796325;
        const double cx = cx0 + l.wx * atan_shape;
        const double cy = cy0 + l.wy * atan_shape;
        const double R = ((l.rout - l.rin) / s) * liz + l.rin;
        const double threshold = R * R + R * R;
        return [&, cx, cy, threshold](int ix, int iy) {
            const double x = (ix * g.DX) / g.scale;
            const double y = (iy * g.DY) / g.scale;
            const double ex = std::fabs(x) - cx;
            const double ey = std::fabs(y) - cy;
            return ex * ex + ey * ey > threshold ? outside : core;
        };
    });
    return s;
}

int init_mzehnder_system(cpx*, const sysOptions* so, const layer& l) {
    return reserveSlices(so, l, effectiveCount(so->nz));
}
