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

// Slices reserved from `first` on: the slice count, cut so as not to pass NZ.
int reserveSlicesFrom(const sysOptions* so, const layer& l, int NZ, int first) {
    int s = static_cast<int>(sliceQuotient(so, l));
    if (s > NZ - first) s = NZ - first;
    return s;
}

// Slices reserved from so->izlast on.
int reserveSlices(const sysOptions* so, const layer& l, int NZ) {
    return reserveSlicesFrom(so, l, NZ, so->izlast);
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

std::string numberText(double v) {
    if (std::isnan(v)) return "nan";
    std::ostringstream text;
    text << v;
    return text.str();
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

int reservedSlices(const sysOptions* so, const layer& l, int first) {
    return reserveSlicesFrom(so, l, effectiveCount(so->nz), first);
}

namespace {

struct NamedValue {
    const char* key;
    double value;
};

// The values of the layer's shape that its builder reads, besides the thickness.
std::vector<NamedValue> shapeValues(const layer& l) {
    switch (l.t) {
        case GRATING:
            return {{"px", l.px}, {"py", l.py}, {"wx", l.wx}, {"wy", l.wy}};
        case WGUIDE:
            return {{"x", l.x}, {"y", l.y}, {"r", l.r}};
        case TAPER:
            return {{"x", l.x}, {"y", l.y}, {"rin", l.rin}, {"rout", l.rout}};
        case LENS:
            return {{"r", l.r}};
        case SPLITTER:
            return {{"x", l.x},   {"y", l.y},     {"wx", l.wx},
                    {"wy", l.wy}, {"rin", l.rin}, {"rout", l.rout}};
        default:
            return {};
    }
}

// One material of a layer: its index n + ik and the permittivity it was given as or
// converted to, with the keys of all four.
struct Material {
    const char* role;
    NamedValue n, k, epsRe, epsIm;
};

// The materials that the layer's builder paints: none for ASPHERE and MZEHNDER, the
// component's own for HOMOG, and the surroundings as well for every other type.
std::vector<Material> paintedMaterials(const layer& l) {
    if (l.t == ASPHERE || l.t == MZEHNDER) return {};
    std::vector<Material> m = {
        {"component's", {"n", l.n}, {"k", l.k}, {"eps_r", l.eps_r}, {"eps_i", l.eps_i}}};
    if (l.t != HOMOG) {
        m.push_back({"surrounding",
                     {"ne", l.ne},
                     {"ke", l.ke},
                     {"epse_r", l.epse_r},
                     {"epse_i", l.epse_i}});
    }
    return m;
}

std::string notFinite(const NamedValue& v) {
    return std::string("the value ") + v.key + " = " + numberText(v.value) +
           " is not a finite number.";
}

// The first value that the builder reads and that is not a finite number, as a fault, or
// an empty string. With the permittivity switch the file gave each material as a
// permittivity, which then names it.
std::string valueFault(const sysOptions* so, const layer& l) {
    for (const NamedValue& v : shapeValues(l)) {
        if (!std::isfinite(v.value)) return notFinite(v);
    }
    for (const Material& m : paintedMaterials(l)) {
        if (std::isfinite(m.n.value) && std::isfinite(m.k.value)) continue;
        if (!so->permittivity) return notFinite(std::isfinite(m.n.value) ? m.k : m.n);
        std::ostringstream fault;
        fault << "the permittivity " << m.epsRe.key << " = " << numberText(m.epsRe.value) << ", "
              << m.epsIm.key << " = " << numberText(m.epsIm.value)
              << " gives an index that is not finite (" << m.n.key << " = " << numberText(m.n.value)
              << ", " << m.k.key << " = " << numberText(m.k.value) << ").";
        return fault.str();
    }
    return "";
}

}  // namespace

std::string layerFault(const sysOptions* so, const layer& l, int first) {
    if (l.t < HOMOG || l.t > MZEHNDER) return "";
    if (!std::isfinite(l.z)) return "the thickness is not a finite number.";
    if (l.z < 0) return "the thickness is negative.";
    if (l.t == LENS && so->dz == 0)
        return "the slice spacing dz is 0, so the lens has no slice count.";
    const double q = sliceQuotient(so, l);
    if (q < 0) return "the slice spacing dz is negative, so the slice count is negative.";
    if (!(q <= INT_MAX))
        return "the slice count (thickness over slice spacing, rounded up) does not fit an int.";

    // What a layer that reserves no slice holds is never painted.
    if (reservedSlices(so, l, first) > 0) {
        const std::string fault = valueFault(so, l);
        if (!fault.empty()) return fault;
    }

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
            // A remainder takes the sign of the dividend (a % -m == a % m), so a
            // negative half period repeats as its magnitude does; a period of at most
            // one cell of either sign has none.
            if (h.period && !(std::fabs(h.length / h.cell) > 1))
                return std::string(h.name) +
                       " spans at most one cell, so the grating has no half period.";
            if (!(std::fabs(gratingHalf(h.length, h.cell)) <= INT_MAX))
                return std::string(h.name) + " is not a number of cells that fits an int.";
        }
    }

    for (const Material& m : paintedMaterials(l)) {
        if (!(m.n.value > 0)) {
            std::ostringstream fault;
            fault << "the real index of the " << m.role << " material is not positive (" << m.n.key
                  << " = " << numberText(m.n.value) << ").";
            return fault.str();
        }
    }
    return "";
}

std::string firstLayerFault(const sysOptions* so, const std::vector<layer>& layers,
                            std::size_t* position) {
    int first = 0;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const layer& l = layers[i];
        const std::string fault = layerFault(so, l, first);
        if (!fault.empty()) {
            *position = i;
            return fault;
        }
        if (l.t >= HOMOG && l.t <= MZEHNDER) first += reservedSlices(so, l, first);
    }
    return "";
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
