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

// The apply functions write one key of their section into its record and return
// whether the section has that key; a word that is not listed changes nothing.
bool applyGlobal(sysOptions* so, const char* key, const char* value) {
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
            return true;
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
            return true;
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
            return true;
        }
    }
    static const IntKey counts[] = {
        {"nx", &sysOptions::nx}, {"ny", &sysOptions::ny}, {"nz", &sysOptions::nz}};
    for (const IntKey& c : counts) {
        if (std::strcmp(key, c.key) == 0) {
            so->*c.field = toInt(value);
            return true;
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
    } else {
        return false;
    }
    return true;
}

bool applyWave(emfield* fd, const char* key, const char* value) {
    if (std::strcmp(key, "shape") == 0) {
        static const char* const words[] = {"plane", "gaussian", "random"};
        static const shape shapes[] = {PLANE, GAUSSIAN, RANDOM};
        for (int i = 0; i < 3; ++i)
            if (std::strcmp(value, words[i]) == 0) fd->s = shapes[i];
        return true;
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
            return true;
        }
    }
    return false;
}

bool applyLayer(layer* lr, const char* key, const char* value) {
    if (std::strcmp(key, "type") == 0) {
        static const char* const words[] = {"homog", "grating", "waveguide", "taper",
                                            "lens",  "asphere", "splitter",  "mzehnder"};
        static const component kinds[] = {HOMOG, GRATING, WGUIDE,   TAPER,
                                          LENS,  ASPHERE, SPLITTER, MZEHNDER};
        for (int i = 0; i < 8; ++i)
            if (std::strcmp(value, words[i]) == 0) lr->t = kinds[i];
        return true;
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
            return true;
        }
    }
    return false;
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

// The text of s without its tab characters.
std::string withoutTabs(const char* s) {
    std::string out;
    for (; *s != '\0'; ++s) {
        if (*s != '\t') out += *s;
    }
    return out;
}

// The section state of the reader: which section is open and since which line, the
// records under construction and the first fault of the file. Tags and keys arrive
// with their tabs removed.
class SectionReader {
  public:
    SectionReader(sysOptions* so, std::vector<struct_layer>* layers,
                  std::vector<struct_emfield>* fields, bool is_quiet)
        : so_(so), layers_(layers), fields_(fields), quiet_(is_quiet) {
        fd_.reset();
        lr_.reset();
    }

    // A line without a value: an opening or closing tag, or free text.
    void tag(const std::string& text, long line) {
        for (const Tag& t : TAGS) {
            if (text != t.text) continue;
            if (t.closing) {
                close(t.kind, line);
            } else {
                open(t.kind, line);
            }
            return;
        }
    }

    // A key line: applied to the open [global], [wave] or [layer] section, with a
    // warning when that section has no such key. Everywhere else keys are ignored.
    void key(const std::string& name, const std::string& value, long line) {
        bool known = true;
        if (open_ == GLOBAL_S) {
            known = applyGlobal(so_, name.c_str(), value.c_str());
        } else if (open_ == WAVE_S) {
            known = applyWave(&fd_, name.c_str(), value.c_str());
        } else if (open_ == LAYER_S) {
            known = applyLayer(&lr_, name.c_str(), value.c_str());
        }
        // A line that starts with "#" or ";" is a comment, "=" or not.
        if (known || name.empty() || name[0] == '#' || name[0] == ';') return;
        if (!quiet_) {
            std::cout << RED << "[W]\tAttention! Line " << line << ": " << name
                      << " is not a key of the " << opening(open_) << " section and is ignored."
                      << RESET << std::endl;
        }
    }

    // The end of the file: a wave or layer section still open is lost.
    void end() {
        if (holdsRecord(open_)) {
            fault("The " + opening(open_) + " section opened on line " + std::to_string(openedOn_) +
                  " has no " + closing(open_) + ".");
        }
    }

    // Keeps the first fault of the file; the file is still read to its end.
    void fault(const std::string& text) {
        if (fault_.empty()) fault_ = text;
    }

    const std::string& firstFault() const { return fault_; }

  private:
    struct Tag {
        const char* text;
        section kind;
        bool closing;
    };
    static constexpr Tag TAGS[] = {
        {"[global]", GLOBAL_S, false}, {"[wave]", WAVE_S, false},   {"[layer]", LAYER_S, false},
        {"[fdtd]", FDTD_S, false},     {"[rcwa]", RCWA_S, false},   {"[/global]", GLOBAL_S, true},
        {"[/wave]", WAVE_S, true},     {"[/layer]", LAYER_S, true},
    };

    // Wave and layer sections build a record that only their closing tag stores.
    static bool holdsRecord(section s) { return s == WAVE_S || s == LAYER_S; }

    // The tag texts of a section, from the table of tags.
    static std::string tagText(section s, bool closing) {
        for (const Tag& t : TAGS) {
            if (t.kind == s && t.closing == closing) return t.text;
        }
        return std::string();
    }
    static std::string opening(section s) { return tagText(s, false); }
    static std::string closing(section s) { return tagText(s, true); }

    // An opening tag ends no section: one inside an open wave or layer section would
    // drop that section or merge it into the next, so the file is at fault. [global]
    // needs no closing tag, its keys take effect as they are read; [fdtd] and [rcwa]
    // have none.
    void open(section kind, long line) {
        if (holdsRecord(open_)) {
            fault("The " + opening(open_) + " section opened on line " + std::to_string(openedOn_) +
                  " has no " + closing(open_) + " before the " + opening(kind) + " on line " +
                  std::to_string(line) + ".");
            fd_.reset();
            lr_.reset();
        }
        open_ = kind;
        openedOn_ = line;
    }

    // A closing tag closes the open section of its kind and nothing else.
    void close(section kind, long line) {
        if (open_ != kind) {
            fault("The " + closing(kind) + " on line " + std::to_string(line) + " closes no open " +
                  opening(kind) + " section.");
            return;
        }
        if (kind == LAYER_S) {
            completeLayer(&lr_, so_->permittivity);
            layers_->push_back(lr_);
            lr_.reset();
        } else if (kind == WAVE_S) {
            fields_->push_back(fd_);
            fd_.reset();
        }
        open_ = NONE;
    }

    sysOptions* so_;
    std::vector<struct_layer>* layers_;
    std::vector<struct_emfield>* fields_;
    bool quiet_;
    emfield fd_;
    layer lr_;
    section open_ = NONE;
    long openedOn_ = 0;
    std::string fault_;
};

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
    SectionReader reader(so, layers, fields, is_quiet);
    char buf[MAX_CHARS_PER_LINE];
    long length = 0;
    long lineNumber = 0;

    while (readLine(fp, buf, &length)) {
        ++lineNumber;
        if (length >= MAX_CHARS_PER_LINE) {
            // Never act on a line that was cut: remember it and reject the file at its end.
            reader.fault("Line " + std::to_string(lineNumber) +
                         " of the configuration file is longer than 79 characters.");
            continue;
        }
        removeBlanks(buf);

        char* save = nullptr;
        char* token = strtok_r(buf, DELIMITER, &save);
        if (token == nullptr) continue;
        char* key = strtok_r(token, ASSIGN, &save);
        if (key == nullptr) continue;  // nothing but "=" characters
        char* value = strtok_r(nullptr, END, &save);

        // The echo shows the line as read; tabs count as blanks only from here on.
        if (!is_quiet) {
            if (value == nullptr) {
                std::cout << "\t\t\t\t" << key << std::endl;
            } else {
                std::cout << "\t\t\t\t\t" << key << " =\t" << value << std::endl;
            }
        }
        const std::string name = withoutTabs(key);
        const std::string text = value == nullptr ? std::string() : withoutTabs(value);
        if (text.empty()) {
            // A tag may be followed by a comment: "[/layer] ; glass" is the tag.
            reader.tag(name.substr(0, name.find(';')), lineNumber);
        } else {
            reader.key(name, text, lineNumber);
        }
    }

    if (std::ferror(fp) != 0) {
        *error = "Configuration file could not be read.";
        return false;
    }
    reader.end();
    if (!reader.firstFault().empty()) {
        *error = reader.firstFault();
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
