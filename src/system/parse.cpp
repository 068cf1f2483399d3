// The configuration file reader: sections of key=value lines into the run records.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "system/console.h"
#include "system/system.h"

namespace {

const char* const RED = "\x1b[31m";
const char* const RESET = "\x1b[0m";

// A configuration file is a few kilobytes. One larger than this is refused, and so is
// a device that never ends (/dev/zero), which would otherwise be read forever.
const std::size_t MAX_FILE_BYTES = std::size_t{16} << 20;

// Reads fp up to its first end of file into *text. Returns false on a read error, and
// with *tooLarge set as soon as the file holds more than MAX_FILE_BYTES. A short read
// is the end: a terminal ends its input with one Ctrl-D, after which it could be
// read again.
bool readWhole(std::FILE* fp, std::string* text, bool* tooLarge) {
    char chunk[8192];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, fp);
        text->append(chunk, n);
        if (text->size() > MAX_FILE_BYTES) {
            *tooLarge = true;
            return false;
        }
        if (n < sizeof chunk) return std::ferror(fp) == 0;
    }
}

// Cuts the next line off the front of *rest into *line: the text up to the newline,
// which is consumed and not kept, without its carriage returns, so a Windows line end
// reads as a newline. Returns false when no line is left.
bool nextLine(std::string_view* rest, std::string* line) {
    if (rest->empty()) return false;
    const std::size_t end = rest->find_first_of(DELIMITER);
    const std::string_view text = rest->substr(0, end);
    rest->remove_prefix(end == std::string_view::npos ? rest->size() : end + 1);
    line->clear();
    for (const char c : text) {
        if (c != '\r') *line += c;
    }
    return true;
}

// A line cut into key and value: the key is the first run of characters other than "="
// (leading "=" skipped), the value what follows the "=" that ends it, leading ";"
// skipped, up to the next ";". `assigned` tells that an "=" follows the key.
struct KeyValue {
    std::string_view key;
    std::string_view value;
    bool assigned = false;
};

KeyValue split(std::string_view s) {
    KeyValue kv;
    const std::size_t from = s.find_first_not_of(ASSIGN);
    if (from == std::string_view::npos) return kv;
    const std::size_t to = s.find_first_of(ASSIGN, from);
    kv.key = s.substr(from, to - from);
    if (to == std::string_view::npos) return kv;
    kv.assigned = true;
    const std::size_t value = s.find_first_not_of(END, to + 1);
    if (value != std::string_view::npos) {
        kv.value = s.substr(value, s.find_first_of(END, value) - value);
    }
    return kv;
}

// The text of s without its tab characters.
std::string withoutTabs(std::string_view s) {
    std::string out;
    for (const char c : s) {
        if (c != '\t') out += c;
    }
    return out;
}

// The characters of s: a well-formed UTF-8 sequence counts one, and so does every
// other byte.
std::size_t characterCount(std::string_view s) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); i += std::max<std::size_t>(utf8Length(s, i), 1)) {
        ++count;
    }
    return count;
}

// The UTF-8 byte-order mark, U+FEFF.
constexpr std::string_view BYTE_ORDER_MARK = "\xef\xbb\xbf";

// Removes every byte-order mark from *line; returns whether it held one. Files saved with
// one and joined with cat carry it inside the text.
bool dropByteOrderMarks(std::string* line) {
    bool found = false;
    for (std::size_t at; (at = line->find(BYTE_ORDER_MARK)) != std::string::npos;) {
        line->erase(at, BYTE_ORDER_MARK.size());
        found = true;
    }
    return found;
}

// The length of the blank at s[i] between words: a space, a tab or a no-break space
// (U+00A0, bytes C2 A0); 0 for any other character.
std::size_t blankLength(std::string_view s, std::size_t i) {
    if (s[i] == ' ' || s[i] == '\t') return 1;
    return s.substr(i).starts_with("\xc2\xa0") ? 2 : 0;
}

// The two words of s when it holds exactly two, apart by blanks, a colon or both ("z 8",
// "z: 8", "z:8"); false for one word or more than two.
bool twoWords(std::string_view s, std::string_view* first, std::string_view* second) {
    std::size_t i = 0;
    const auto skipBlanks = [&] {
        for (std::size_t n = 0; i < s.size() && (n = blankLength(s, i)) > 0;) i += n;
    };
    const auto word = [&] {
        const std::size_t from = i;
        while (i < s.size() && s[i] != ':' && blankLength(s, i) == 0) ++i;
        return s.substr(from, i - from);
    };
    skipBlanks();
    *first = word();
    skipBlanks();
    if (i < s.size() && s[i] == ':') ++i;
    skipBlanks();
    *second = word();
    skipBlanks();
    return !first->empty() && !second->empty() && i == s.size();
}

}  // namespace

namespace {

[[noreturn]] void fail(const std::string& text, bool is_quiet) {
    if (!is_quiet) std::cout << RED << "[E] Error! " << text << RESET << std::endl;
    std::exit(-1);
}

// The conversions of a value. Each leaves in *note, when the value was not taken whole,
// what the reader did with it (the end of a warning), and clears it otherwise.

// A word of a key's list, and the value it selects.
template <class E>
struct Word {
    const char* text;
    E value;
};

// The note on a word that is not listed: the words of the key and what it keeps.
std::string notListed(const std::string& key, const std::string& value, const std::string& words,
                      const std::string& outcome) {
    return key + " = " + value + " is not one of " + words + ": " + key + " " + outcome + ".";
}

// A switch is on exactly when its value is 1; 0 is off, and so is any other value,
// which is noted.
bool toSwitch(const std::string& key, const std::string& value, std::string* note) {
    note->clear();
    if (value != "1" && value != "0") *note = notListed(key, value, "1, 0", "is set to 0");
    return value == "1";
}

// Sets *field to the value of the listed word; a word that is not listed leaves it as it
// was.
template <class E, std::size_t N>
void toWord(E* field, const Word<E> (&words)[N], const std::string& key, const std::string& value,
            std::string* note) {
    note->clear();
    std::string list;
    std::string current = "as it was";
    for (const Word<E>& w : words) {
        if (value == w.text) {
            *field = w.value;
            return;
        }
        list += (list.empty() ? "" : ", ") + std::string(w.text);
        if (*field == w.value) current = w.text;
    }
    *note = notListed(key, value, list, "stays " + current);
}

// The number at the start of value as strtod reads it: how many characters it takes,
// 0 without one.
std::size_t numberLength(const std::string& value, double* number) {
    char* end = nullptr;
    *number = std::strtod(value.c_str(), &end);
    return static_cast<std::size_t>(end - value.c_str());
}

// The note on a number: what was read, and why that is not the whole value.
std::string readAs(const std::string& key, const std::string& value, const std::string& taken,
                   const std::string& why) {
    return key + " = " + value + " is read as " + taken + ": " + why;
}

// The leading number (atof's reading), 0 without one.
double toReal(const std::string& key, const std::string& value, std::string* note) {
    double number = 0;
    const std::size_t used = numberLength(value, &number);
    note->clear();
    if (used == 0) {
        *note = readAs(key, value, "0", "it holds no number.");
    } else if (used != value.size()) {
        *note = readAs(key, value, value.substr(0, used), "the text after the number is ignored.");
    }
    return number;
}

// The leading decimal integer, 0 without one (atoi's reading), held at the bounds of int
// when it lies beyond them instead of wrapping around. Noted too when the value, read as
// a real number, is not that integer (8.5, 1.6e1, 0x10, 1e10).
int toInt(const std::string& key, const std::string& value, std::string* note) {
    const long n = std::strtol(value.c_str(), nullptr, 10);
    const int taken = static_cast<int>(std::clamp<long>(n, INT_MIN, INT_MAX));
    double number = 0;
    const std::size_t used = numberLength(value, &number);
    note->clear();
    if (used == 0) {
        *note = readAs(key, value, "0", "it holds no number.");
    } else if (used != value.size()) {
        *note = readAs(key, value, std::to_string(taken), "the text after the number is ignored.");
    } else if (number != taken) {
        *note = readAs(key, value, std::to_string(taken),
                       key + " takes a whole number in digits, from " + std::to_string(INT_MIN) +
                           " to " + std::to_string(INT_MAX) + ".");
    }
    return taken;
}

// The apply functions look one key up in their section. Given a value they write it into
// the record and leave in *note what of it was not taken whole; given none (nullptr)
// they change nothing. They return whether the section has the key.
bool applyGlobal(sysOptions* so, const std::string& key, const std::string* value,
                 std::string* note) {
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
        if (key != b.key) continue;
        if (value != nullptr) so->*b.field = toSwitch(key, *value, note);
        return true;
    }
    struct IntKey {
        const char* key;
        int sysOptions::*field;
    };
    static const IntKey ints[] = {{"threads", &sysOptions::threads},
                                  {"nodes", &sysOptions::nodes},
                                  {"iterations", &sysOptions::iterations},
                                  {"nx", &sysOptions::nx},
                                  {"ny", &sysOptions::ny},
                                  {"nz", &sysOptions::nz}};
    for (const IntKey& i : ints) {
        if (key != i.key) continue;
        if (value != nullptr) so->*i.field = toInt(key, *value, note);
        return true;
    }
    // The extents are read as integers and stored as reals.
    struct ExtentKey {
        const char* key;
        double sysOptions::*field;
    };
    static const ExtentKey extents[] = {
        {"x", &sysOptions::x}, {"y", &sysOptions::y}, {"z", &sysOptions::z}};
    for (const ExtentKey& e : extents) {
        if (key != e.key) continue;
        if (value != nullptr) so->*e.field = static_cast<double>(toInt(key, *value, note));
        return true;
    }
    static const Word<scale> units[] = {{"m", M},   {"dm", DM}, {"cm", CM},
                                        {"mm", MM}, {"um", UM}, {"nm", NM}};
    static const Word<method> methods[] = {{"vwpm", VWPM}, {"wpm", WPM},   {"vbpm", VBPM},
                                           {"bpm", BPM},   {"fdtd", FDTD}, {"rcwa", RCWA}};
    static const Word<polarization> kinds[] = {{"te", TE}, {"tm", TM}, {"na", NA}};
    if (key == "scale") {
        if (value != nullptr) toWord(&so->scl, units, key, *value, note);
    } else if (key == "method") {
        if (value != nullptr) toWord(&so->mth, methods, key, *value, note);
    } else if (key == "polarization") {
        if (value != nullptr) toWord(&so->p, kinds, key, *value, note);
    } else {
        return false;
    }
    return true;
}

bool applyWave(emfield* fd, const std::string& key, const std::string* value, std::string* note) {
    if (key == "shape") {
        static const Word<shape> shapes[] = {
            {"plane", PLANE}, {"gaussian", GAUSSIAN}, {"random", RANDOM}};
        if (value != nullptr) toWord(&fd->s, shapes, key, *value, note);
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
        if (key != r.key) continue;
        if (value != nullptr) fd->*r.field = toReal(key, *value, note);
        return true;
    }
    return false;
}

bool applyLayer(layer* lr, const std::string& key, const std::string* value, std::string* note) {
    if (key == "type") {
        static const Word<component> kinds[] = {
            {"homog", HOMOG}, {"grating", GRATING}, {"waveguide", WGUIDE},  {"taper", TAPER},
            {"lens", LENS},   {"asphere", ASPHERE}, {"splitter", SPLITTER}, {"mzehnder", MZEHNDER}};
        if (value != nullptr) toWord(&lr->t, kinds, key, *value, note);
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
        if (key != r.key) continue;
        if (value != nullptr) lr->*r.field = toReal(key, *value, note);
        return true;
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

    // A line without a value: an opening or closing tag, a key of the open section
    // followed by "=" and nothing else, or free text. Free text that starts like a tag
    // ("[Layer]", "[wav]") is named: the keys after it would go nowhere. So is free text
    // that is a key line without its "=": `written`, the line as written up to its
    // comment, is a key of the open section and one value.
    void noValue(const std::string& text, std::string_view written, bool assigned, long line) {
        for (const Tag& t : TAGS) {
            if (text != t.text) continue;
            if (t.closing) {
                close(t.kind, line);
            } else {
                open(t.kind, line);
            }
            return;
        }
        if (assigned && apply(text, nullptr, nullptr)) {
            warn(line, text + " has no value and is ignored.");
        } else if (text[0] == '[') {
            std::string tags;
            for (const Tag& t : TAGS) tags += (tags.empty() ? "" : ", ") + std::string(t.text);
            warn(line, text + " is not a section tag and is ignored (the tags are " + tags + ").");
        } else if (std::string_view key, value; !assigned && twoWords(written, &key, &value) &&
                                                apply(std::string(key), nullptr, nullptr)) {
            warn(line, text + " holds no \"=\" and is ignored (write " + std::string(key) + " = " +
                           std::string(value) + ").");
        }
    }

    // A key line: applied to the open [global], [wave] or [layer] section, with a
    // warning when that section has no such key or did not take the value whole.
    // Everywhere else keys are ignored.
    void key(const std::string& name, const std::string& value, long line) {
        std::string note;
        const bool known = apply(name, &value, &note);
        if (!note.empty()) warn(line, note);
        // A line that starts with "#" is a comment, "=" or not.
        if (known || name[0] == '#' || !holdsKeys(open_)) return;
        warn(line, name + " is not a key of the " + opening(open_) + " section and is ignored.");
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

    // A red [W] line naming the line of the file; the reading goes on.
    void warn(long line, const std::string& text) const {
        if (quiet_) return;
        std::cout << RED << "[W]\tAttention! Line " << line << ": " << shownOnConsole(text) << RESET
                  << std::endl;
    }

  private:
    struct Tag {
        const char* text;
        section kind;
        bool closing;
    };
    static constexpr Tag TAGS[] = {
        {"[global]", GLOBAL_S, false}, {"[/global]", GLOBAL_S, true}, {"[layer]", LAYER_S, false},
        {"[/layer]", LAYER_S, true},   {"[wave]", WAVE_S, false},     {"[/wave]", WAVE_S, true},
        {"[fdtd]", FDTD_S, false},     {"[rcwa]", RCWA_S, false},
    };

    // Wave and layer sections build a record that only their closing tag stores.
    static bool holdsRecord(section s) { return s == WAVE_S || s == LAYER_S; }

    // The sections whose keys the reader applies.
    static bool holdsKeys(section s) { return s == GLOBAL_S || holdsRecord(s); }

    // The apply function of the open section; false in every other section.
    bool apply(const std::string& name, const std::string* value, std::string* note) {
        if (open_ == GLOBAL_S) return applyGlobal(so_, name, value, note);
        if (open_ == WAVE_S) return applyWave(&fd_, name, value, note);
        if (open_ == LAYER_S) return applyLayer(&lr_, name, value, note);
        return false;
    }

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
    *std::remove(s, s + std::strlen(s), ' ') = '\0';
    return true;
}

bool readConfiguration(std::FILE* fp, sysOptions* so, std::vector<struct_layer>* layers,
                       std::vector<struct_emfield>* fields, bool is_quiet, std::string* error) {
    std::string file;
    bool tooLarge = false;
    if (!readWhole(fp, &file, &tooLarge)) {
        *error = tooLarge ? "Configuration file could not be read: it is larger than 16 MiB."
                          : "Configuration file could not be read.";
        return false;
    }

    SectionReader reader(so, layers, fields, is_quiet);
    std::string_view rest = file;
    // A byte-order mark that an editor put before the first line is no text of it.
    if (rest.starts_with(BYTE_ORDER_MARK)) rest.remove_prefix(BYTE_ORDER_MARK.size());
    std::string line;
    long lineNumber = 0;
    while (nextLine(&rest, &line)) {
        ++lineNumber;
        // A byte-order mark inside the file is read as no text, and named.
        const bool marked = dropByteOrderMarks(&line);
        if (characterCount(line) >= static_cast<std::size_t>(MAX_CHARS_PER_LINE)) {
            // Never act on a line that is too long: remember it and reject the file at its
            // end.
            reader.fault("Line " + std::to_string(lineNumber) +
                         " of the configuration file is longer than 79 characters.");
            continue;
        }
        // A ";" starts a comment on every line; the reader takes the text before it.
        const std::string written = line.substr(0, line.find(';'));
        line.erase(std::remove(line.begin(), line.end(), ' '), line.end());
        const std::string_view text = std::string_view(line).substr(0, line.find(';'));
        const KeyValue read = split(text);
        // Tabs count as blanks from here on.
        const std::string name = withoutTabs(read.key);
        const std::string value = withoutTabs(read.value);

        // The echo shows the line as it always has (split at its first "=", the value up
        // to the next ";", tabs as written), with control characters escaped. A tag or a
        // key without a value whose comment holds an "=" is echoed whole, as a tag line.
        KeyValue echo = split(line);
        if (!name.empty() && value.empty() && !withoutTabs(echo.value).empty() &&
            (read.assigned || name[0] == '[')) {
            echo = KeyValue{line, {}, false};
        }
        // An empty line, or one of nothing but "=" characters, is not echoed.
        if (!is_quiet && !echo.key.empty()) {
            if (echo.value.empty()) {
                std::cout << "\t\t\t\t" << shownOnConsole(echo.key) << std::endl;
            } else {
                std::cout << "\t\t\t\t\t" << shownOnConsole(echo.key) << " =\t"
                          << shownOnConsole(echo.value) << std::endl;
            }
        }
        if (marked) {
            reader.warn(lineNumber,
                        "a UTF-8 byte-order mark (bytes EF BB BF) stands inside the file, as where "
                        "files were joined, and is ignored.");
        }

        if (name.empty()) continue;  // a comment line, a value without a key, an empty line
        if (value.empty()) {
            reader.noValue(name, written, read.assigned, lineNumber);
        } else {
            reader.key(name, value, lineNumber);
        }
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
