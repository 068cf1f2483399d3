// Records of one simulation run, the enumerations they use, the configuration
// reader and the builders that paint optical components into the index volume.
#pragma once

#include <complex>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Host complex number: real part first.
typedef std::complex<double> cpx;

typedef enum { NA, TE, TM } polarization;

// Sections of the configuration file: the *_S values name the section that an opening
// tag opens (the reader's open section), the *_E values the closing tags.
typedef enum {
    NONE,
    GLOBAL_S,
    WAVE_S,
    LAYER_S,
    RCWA_S,
    FDTD_S,
    GLOBAL_E,
    WAVE_E,
    LAYER_E,
    RCWA_E,
    FDTD_E
} section;

typedef enum { BLANK, VWPM, WPM, VBPM, BPM, FDTD, RCWA } method;

typedef enum { XY, XZ, YZ, ZX, ZY, YX } plane;

typedef enum { RANDOM, PLANE, GAUSSIAN } shape;

typedef enum { HOMOG, GRATING, WGUIDE, TAPER, LENS, ASPHERE, SPLITTER, MZEHNDER } component;

// Units of the configuration file: metres per unit 1, 0.1, 0.01, 0.001, 1e-6, 1e-9, 1e-12.
typedef enum { M, DM, CM, MM, UM, NM, PM } scale;

// Line buffer of the reader, terminator included: at most 79 characters a line.
const int MAX_CHARS_PER_LINE = 80;
// Tokens taken from one line: the whole line is one token.
const int MAX_TOKENS_PER_LINE = 1;
// Separator sets, in the order the reader applies them: line, key/value, end of value.
const char* const DELIMITER = "\n";
const char* const ASSIGN = "=";
const char* const END = " ;";

// One incident wave. Lengths in file units, angles in degrees.
typedef struct struct_emfield {
    shape s;
    double x;
    double y;
    double z;
    double amp;
    double lambda;
    double theta;
    double phi;
    double beta;
    double sigmax;
    double sigmay;

    void copy(const struct_emfield& f);
    void reset();
} emfield;

// One optical component: a stack of whole z slices. Lengths in file units.
typedef struct struct_layer {
    component t;
    double x;
    double y;
    double z;
    double r;
    double f;
    double px;
    double wx;
    double py;
    double wy;
    double rin;
    double rout;
    double n;
    double k;
    double eps_r;
    double eps_i;
    double ne;
    double ke;
    double epse_r;
    double epse_i;
    double se;
    double sm;
    double dx;
    double dy;
    double dz;

    // Assigns every field but wx, wy, dx, dy and dz, which keep their values.
    void copy(const struct_layer& l);
    void reset();
} layer;

// The options of one run. Lengths in file units; f is metres per file unit.
typedef struct struct_sysOptions {
    bool updated;
    bool smooth;
    std::string sysname;
    scale scl;
    method mth;
    bool irradiance;
    bool energyflux;
    bool absorption;
    bool bidirectional;
    bool multithreaded;
    bool distributed;
    bool evanescent;
    bool efield;
    bool hfield;
    bool permittivity;
    bool permeability;
    int iterations;
    int threads;
    int workers;
    int workersDone;
    int nodes;
    int iz;
    int izlast;
    int nx;
    int ny;
    int nz;
    double x;
    double y;
    double z;
    double t;
    double dx;
    double dy;
    double dz;
    double f;
    polarization p;

    // Assigns every field but sysname, which keeps its value.
    void copy(const struct_sysOptions& s);
    void reset();
} sysOptions;

// Relative permittivity eps' + i eps'' to refractive index n + i k (k never negative).
cpx epsToN(const cpx& eps);
// Refractive index n + i k to relative permittivity (n^2 - k^2) + i 2nk.
cpx nToEps(const cpx& n);

// Deletes every space character of a NUL-terminated string in place; always true.
bool removeBlanks(char* s);

// Reads a configuration file into the options, the layers and the waves, echoing
// every line that carries text (control characters escaped) and warning, unless quiet,
// of what it did not take as written: keys that their section does not have, tags it
// does not know, values that are not one of their key's words or not one number taken
// whole, keys without a value, and key lines without their "=". A ";" starts a comment
// on every line; carriage returns count as blanks; a UTF-8 byte-order mark before the
// first line is skipped. Ends the process with status 255 when the file cannot be
// opened or read or is larger than 16 MiB, holds a line longer than 79 characters
// (a well-formed UTF-8 sequence counts as one, any other byte as one), or
// a [wave] or [layer] section is not closed by its own closing tag before the next
// opening tag and the end of the file, or a closing tag closes no open section of its
// kind.
void parse(const std::string& filename, sysOptions* so, std::vector<struct_layer>* layers,
           std::vector<struct_emfield>* fields, bool is_quiet);

// The reader's work on an open file: fills the records as parse does and returns
// true, or returns false with a description of the file's first fault in *error (a
// read error or a file larger than 16 MiB, which is refused before any line is read,
// else the first overlong line or section fault of the file, which is read to its end)
// without ending the process.
bool readConfiguration(std::FILE* fp, sysOptions* so, std::vector<struct_layer>* layers,
                       std::vector<struct_emfield>* fields, bool is_quiet, std::string* error);

// Layer builders: each reserves the slices izlast ... izlast + s - 1 (cut at nz),
// paints its component into them and returns s.
int init_homog_system(cpx* N, const sysOptions* so, const layer& l);
int init_grating_system(cpx* N, const sysOptions* so, const layer& l);
int init_wguide_system(cpx* N, const sysOptions* so, const layer& l);
int init_taper_system(cpx* N, const sysOptions* so, const layer& l);
int init_lens_system(cpx* N, const sysOptions* so, const layer& l);
int init_asphere_system(cpx* N, const sysOptions* so, const layer& l);
int init_splitter_system(cpx* N, const sysOptions* so, const layer& l);
int init_mzehnder_system(cpx* N, const sysOptions* so, const layer& l);

// Fixed test geometries with built-in indices and shapes.
void init_homog_system(cpx* N, int nz, int ny, int nx);
void init_boundary_system(cpx* N, int nz, int ny, int nx);
void init_waveguide_system(cpx* N, int nz, int ny, int nx, double dx, double dy, double lambda);
void init_lens_system(cpx* N, int nz, int ny, int nx, double dz, double dy, double dx, double ax,
                      double ay, double lambda);
void init_grin_system(cpx* N, int nz, int ny, int nx, double dz, double dy, double dx, double ax,
                      double ay, double lambda);
void init_slit_system(cpx* N, int nz, int ny, int nx, double dz, double dy, double dx,
                      double lambda);
