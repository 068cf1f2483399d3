// Set-up of the sampling axes, the index, flux and field volumes, and the CPU
// propagation of the field with the vectorial wave propagation method.
#pragma once

#include <cstdint>
#include <vector>

#include "system/system.h"

// Sets so->f from so->scl (metres per file unit; an unknown unit gives 1e-09).
void init(sysOptions* so);

// Centred coordinates X[i] = (i - nx/2) * dx, integer nx/2.
void init_X(double* X, int nx, double dx);

// Transverse wave numbers in FFT order with step df (imaginary parts 0).
void init_F(cpx* F, int n, double df);

// Clears the flux volume (nz * ny * nx from the options) and reports it.
void init_0(double* F, sysOptions* so, bool is_quiet);

// Ends the process with status 255 at the first layer that its builder cannot paint
// (layerFault, each layer starting where the ones before it stopped), naming the layer
// by its position in the file and its type unless quiet.
void rejectUnpaintableLayers(const sysOptions* so, const std::vector<struct_layer>& layers,
                             bool is_quiet);

// Rejects the layers that cannot be painted, then paints every layer into the index
// volume, in file order, advancing so->izlast.
void init_N(cpx* N, sysOptions* so, std::vector<struct_layer>* layers, const bool is_quiet);

// Writes the incident field and flux of every wave into slice 0, clears the later
// slices and returns the first non-zero wavelength in metres.
double init_E(cpx* EX, cpx* EY, cpx* EZ, double* F, const cpx* N, const sysOptions* so,
              std::vector<struct_emfield>* fields, const bool is_quiet);

// The vacuum wave number of a wavelength in metres: the k0 of the propagation.
inline double vacuumWaveNumber(double lambda) {
    return 6.2831853 / lambda;
}

// What the set-up of a wave forms from its values and divides by, or sums into the
// flux of slice 0 that the flux profile divides by, formed as init_E forms them.
struct IncidentScales {
    double lambda;            // wavelength in metres
    double sigmax2, sigmay2;  // squared Gaussian widths in metres (formed for every shape)
    double field;             // largest amplitude of a cell (a random wave's largest draw)
    double cellFlux;          // flux of a cell of that amplitude
};
IncidentScales incidentScales(const sysOptions* so, const emfield& f);

// An angle of a wave (degrees) in radians, as the wave set-up converts it.
inline double waveRadians(double degrees) {
    return degrees * 3.14159265 / 180;
}

// Whether a wave of polar angle theta (degrees) travels into +z, so that it can be
// propagated: cos theta > 0 as the set-up computes it, and theta, reduced to
// [-180, 180] exactly, strictly between -90 and 90 (the set-up's pi, 3.14159265, is
// a little short, so its cosine of 90 degrees is a small positive number).
bool travelsIntoPlusZ(double theta);

double init_plane_wave(cpx* EX, cpx* EY, cpx* EZ, double* F, const cpx* N, const sysOptions* so,
                       const emfield& f, const bool is_quiet);
double init_gauss_wave(cpx* EX, cpx* EY, cpx* EZ, double* F, const cpx* N, const sysOptions* so,
                       const emfield& f, const bool is_quiet);
double init_random_wave(cpx* EX, cpx* EY, cpx* EZ, double* F, const cpx* N, const sysOptions* so,
                        const emfield& f, const bool is_quiet);

// Quantises both parts of c downwards to multiples of 0.0001.
void trim(cpx& c);

// Trimmed Fresnel transmission coefficients.
cpx fresnelTTE(const cpx& kz_i, const cpx& kz_t);
cpx fresnelTTM(const cpx& n_i, const cpx& n_t, const cpx& kz_i, const cpx& kz_t);
cpx fresnelTTM2(const cpx& n_i, const cpx& n_t, const cpx& kz_i, const cpx& kz_t);

// Propagates slice 0 of the field through all nz slices on the CPU, accumulating
// slices 1 ... nz-1 of EX, EY, EZ and F (which must be zero on entry).
void vwpm_3D(cpx* EX, cpx* EY, cpx* EZ, double* F, const cpx* N, const cpx* KX, const double* X,
             const cpx* KY, const double* Y, double k0, double dz, double dy, double dx, int nz,
             int ny, int nx, bool do_evanescent_modes, bool is_magnetic_field);

// The most memory that vwpm_3D takes besides its arguments on an nx x ny x nz grid:
// three slice spectra, three slice transforms and, with more than one slice, the
// work arrays of the slice sweep, sized for every plane wave of a slice.
std::uint64_t vwpm_3D_work_bytes(int nx, int ny, int nz);
