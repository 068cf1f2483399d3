// The tarsol binary end to end on how a configuration file is read: comments after
// tags, tab-indented lines and Windows line ends read as intended, a misspelled key,
// an unknown tag, a value not taken whole, a key line without its "=" or a byte-order
// mark inside the file is named while the run goes on, control characters are echoed
// escaped, a wave or layer section that is not closed where it should be ends the run,
// and so does a file that never ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_util.h"

using namespace tarsol_test;

namespace {

const std::string RED = "\x1b[31m";
const std::string RESET = "\x1b[0m";

// The files that a run without -p writes.
const std::vector<std::string> INPUT_FILES = {"N_sys.csv", "EX_inp.csv", "EY_inp.csv",
                                              "EZ_inp.csv"};

const std::string GLOBAL =
    "[global]\nmethod = vwpm\nscale = um\nx = 4\ny = 2\nz = 3\nnx = 4\nny = 2\nnz = 3\n[/global]\n";
const std::string GLASS = "[layer]\ntype = homog\nz = 2\nn = 1.5\n[/layer]\n";
const std::string WAVE = "[wave]\nshape = plane\namp = 1\nlambda = 0.5\n[/wave]\n";
// A glass slab of two slices before one slice of vacuum, in a grid 4 wide and 2 high.
const std::string PLAIN = GLOBAL + GLASS + WAVE;
const std::string GLASS_INDEX = "1.5,1.5,1.5,1.5,\n1.5,1.5,1.5,1.5,\n\n";

struct Case {
    std::string name;
    std::string config;
    bool runs;            // the run goes on (status 0) and writes the files of PLAIN
    std::string before;   // the console line right before the message
    std::string message;  // warning or error line; none when empty
};

std::string warning(const std::string& text) {
    return RED + "[W]\tAttention! " + text + RESET + "\n";
}

std::string error(const std::string& text) {
    return RED + "[E] Error! " + text + RESET + "\n";
}

TEST(ConfigurationSections, ReadAsWrittenOrRejected) {
    const std::vector<Case> cases = {
        {"comments after tags",
         GLOBAL + "[layer] ; glass\ntype = homog\nz = 2\nn = 1.5\n[/layer] ; glass slab\n"
                  "[wave]\t; incident\nshape = plane\namp = 1\nlambda = 0.5\n[/wave] ; end\n",
         true, "", ""},
        {"tab-indented lines",
         "[global]\n\tmethod\t=\tvwpm\n\tscale\t=\tum\n\tx\t=\t4\n\ty\t=\t2\n\tz\t=\t3\n"
         "\tnx\t=\t4\n\tny\t=\t2\n\tnz\t=\t3\n[/global]\n"
         "\t[layer]\n\t\ttype\t= homog\n\t\tz\t= 2\n\t\tn\t= 1.5\n\t[/layer]\n"
         "\t[wave]\n\t\tshape\t= plane\n\t\tamp\t= 1\n\t\tlambda\t= 0.5\n\t[/wave]\n",
         true, "", ""},
        {"misspelled key",
         GLOBAL + "[layer]\ntype = homog\nthicknes = 4\nz = 2\nn = 1.5\n[/layer]\n" + WAVE, true,
         "\t\t\t\t\tthicknes =\t4\n",
         warning("Line 13: thicknes is not a key of the [layer] section and is ignored.")},
        {"layer never closed", GLOBAL + WAVE + "[layer]\ntype = homog\nz = 2\nn = 1.5\n", false,
         "\t\t\t\t\tn =\t1.5\n", error("The [layer] section opened on line 16 has no [/layer].")},
        {"wave never closed", GLOBAL + GLASS + "[wave]\nshape = plane\namp = 1\nlambda = 0.5\n",
         false, "\t\t\t\t\tlambda =\t0.5\n",
         error("The [wave] section opened on line 16 has no [/wave].")},
        {"layer inside a layer", GLOBAL + "[layer]\ntype = homog\nz = 1\n" + GLASS + WAVE, false,
         "\t\t\t\t[/wave]\n",
         error("The [layer] section opened on line 11 has no [/layer] before the [layer] on "
               "line 14.")},
        {"wave inside a layer", GLOBAL + "[layer]\ntype = homog\nz = 2\n" + WAVE + GLASS, false,
         "\t\t\t\t[/layer]\n",
         error("The [layer] section opened on line 11 has no [/layer] before the [wave] on "
               "line 14.")},
        {"closing tag without its section", GLOBAL + "[/layer]\n" + GLASS + WAVE, false,
         "\t\t\t\t[/wave]\n", error("The [/layer] on line 11 closes no open [layer] section.")},
    };

    TempDir plainDir;
    writeFile(plainDir.file("c.cfg"), PLAIN);
    const RunResult plain = runTarsol(plainDir.path(), {"-i", "c.cfg"});
    ASSERT_EQ(plain.status, 0) << plain.out;
    ASSERT_EQ(readFile(plainDir.file("N_sys.csv")), GLASS_INDEX);

    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir.file("c.cfg"), c.config);
        const RunResult r = runTarsol(dir.path(), {"-i", "c.cfg"});
        EXPECT_EQ(r.status, c.runs ? 0 : 255) << c.name << "\n" << r.out;
        EXPECT_EQ(r.err, "") << c.name;
        if (!c.message.empty()) {
            EXPECT_NE(r.out.find(c.before + c.message), std::string::npos) << c.name << "\n"
                                                                           << r.out;
        }
        if (c.runs) {
            // Everything the plain file gives, the warning and its line aside.
            const size_t at = r.out.find(c.before + c.message);
            if (c.message.empty()) {
                EXPECT_EQ(r.out.find("[W]"), std::string::npos) << c.name << "\n" << r.out;
            } else if (at != std::string::npos) {
                std::string out = r.out;
                out.erase(at, c.before.size() + c.message.size());
                EXPECT_EQ(maskTimes(out), maskTimes(plain.out)) << c.name;
            }
            for (const std::string& f : INPUT_FILES) {
                EXPECT_EQ(readFile(dir.file(f)), readFile(plainDir.file(f))) << c.name << " " << f;
            }
        } else {
            // The whole file is read, then the run ends before anything is written.
            EXPECT_TRUE(r.out.ends_with(c.before + c.message)) << c.name << "\n" << r.out;
            for (const std::string& f : INPUT_FILES) {
                EXPECT_FALSE(fileExists(dir.file(f))) << c.name << " " << f;
            }
        }

        // Quiet: no warning, no error line, the same status.
        const RunResult q = runTarsol(dir.path(), {"-i", "c.cfg", "-q"});
        EXPECT_EQ(q.status, c.runs ? 0 : 255) << c.name;
        EXPECT_EQ(q.out, "") << c.name;
        EXPECT_EQ(q.err, "") << c.name;
    }
}

// One change of the console text: the first `from` after the previous change becomes `to`.
struct Edit {
    std::string from;
    std::string to;
};

std::string edited(std::string text, const std::vector<Edit>& edits) {
    size_t at = 0;
    for (const Edit& e : edits) {
        at = text.find(e.from, at);
        if (at == std::string::npos) return "edit not found: " + e.from;
        text.replace(at, e.from.size(), e.to);
        at += e.to.size();
    }
    return text;
}

struct ReadCase {
    std::string name;
    std::string config;
    std::vector<Edit> edits;  // from the console text of PLAIN to that of the case
    std::string index;        // N_sys.csv, when it is not that of PLAIN
};

// Runs each case (which goes on, status 0) loud and quiet: the console text is that of
// PLAIN with the case's edits, quiet says nothing, and the files are those of PLAIN
// (the index volume as the case says).
void expectReadAsEdited(const std::vector<ReadCase>& cases) {
    TempDir plainDir;
    writeFile(plainDir.file("c.cfg"), PLAIN);
    const RunResult plain = runTarsol(plainDir.path(), {"-i", "c.cfg"});
    ASSERT_EQ(plain.status, 0) << plain.out;

    for (const ReadCase& c : cases) {
        TempDir dir;
        writeFile(dir.file("c.cfg"), c.config);
        const RunResult r = runTarsol(dir.path(), {"-i", "c.cfg"});
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(maskTimes(r.out), maskTimes(edited(plain.out, c.edits))) << c.name;
        for (const std::string& f : INPUT_FILES) {
            const std::string expected =
                f == "N_sys.csv" && !c.index.empty() ? c.index : readFile(plainDir.file(f));
            EXPECT_EQ(readFile(dir.file(f)), expected) << c.name << " " << f;
        }
        const RunResult q = runTarsol(dir.path(), {"-i", "c.cfg", "-q"});
        EXPECT_EQ(q.status, 0) << c.name;
        EXPECT_EQ(q.out, "") << c.name;
        EXPECT_EQ(q.err, "") << c.name;
    }
}

std::string crlf(const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

std::string tagLine(const std::string& text) {
    return "\t\t\t\t" + text + "\n";
}

std::string keyLine(const std::string& key, const std::string& value) {
    return "\t\t\t\t\t" + key + " =\t" + value + "\n";
}

const std::string TAGS =
    " is not a section tag and is ignored (the tags are [global], [/global], [layer], [/layer], "
    "[wave], [/wave], [fdtd], [rcwa]).";

// Windows line ends, comments after tags that hold an "=", unknown tags and control
// characters.
TEST(ConfigurationSections, LinesReadAsMeantOrNamed) {
    const std::string glassKeys = "type = homog\nz = 2\nn = 1.5\n";
    const std::string glassEcho =
        keyLine("type", "homog") + keyLine("z", "2") + keyLine("n", "1.5");
    const std::string vacuum = "1,1,1,1,\n1,1,1,1,\n\n";
    std::vector<ReadCase> cases = {
        // A carriage return counts as a blank: read and echoed as without it.
        {"CRLF line ends", crlf(PLAIN), {}, ""},
        {"one block with CRLF line ends", GLOBAL + crlf(GLASS) + WAVE, {}, ""},
        // A ";" starts a comment before the line is split at "=".
        {"comments with = after tags",
         "[global] ; um = 1e-6 m\n" + GLOBAL.substr(9) + "[layer] ; glass, n = 1.5\n" + glassKeys +
             "[/layer] ; end of glass, z = 2\n" + WAVE,
         {{tagLine("[global]"), tagLine("[global];um=1e-6m")},
          {tagLine("[layer]"), tagLine("[layer];glass,n=1.5")},
          {tagLine("[/layer]"), tagLine("[/layer];endofglass,z=2")}},
         ""},
        // Escape sequences would clear the screen, set the title or hide the text; so
        // would a C1 control.
        {"control characters",
         GLOBAL +
             "\x1b[2J\x1b[H glass \x1b]0;title\x07\n[layer]\n\xc2\x9b"
             "8m hidden\x7f\n" +
             glassKeys + "n\x1b[8m = 1.5\n[/layer]\n" + WAVE,
         {{tagLine("[/global]"),
           tagLine("[/global]") + tagLine("\\x1b[2J\\x1b[Hglass\\x1b]0;title\\x07")},
          {tagLine("[layer]"), tagLine("[layer]") + tagLine("\\xc2\\x9b8mhidden\\x7f")},
          {glassEcho, glassEcho + keyLine("n\\x1b[8m", "1.5") +
                          warning("Line 17: n\\x1b[8m is not a key of the [layer] section and is "
                                  "ignored.")}},
         ""},
    };
    // An editor's byte-order mark before the first tag is no part of the text. One inside
    // the file, as files saved with one and joined with cat have, is named and ignored:
    // before a tag, on a line of its own and within a key line.
    const std::string mark = "\xef\xbb\xbf";
    const auto markIn = [](int line) {
        return warning("Line " + std::to_string(line) +
                       ": a UTF-8 byte-order mark (bytes EF BB BF) stands inside the file, as "
                       "where files were joined, and is ignored.");
    };
    cases.push_back({"byte-order mark", mark + PLAIN, {}, ""});
    cases.push_back({"byte-order marks of joined files",
                     mark + GLOBAL + GLASS + mark + WAVE,
                     {{tagLine("[wave]"), tagLine("[wave]") + markIn(16)}},
                     ""});
    cases.push_back({"byte-order mark on a line of its own",
                     GLOBAL + GLASS + mark + "\n" + WAVE,
                     {{tagLine("[/layer]"), tagLine("[/layer]") + markIn(16)}},
                     ""});
    cases.push_back({"byte-order mark within a key line",
                     GLOBAL + "[layer]\ntype = homog\nz = 2\nn " + mark + "= 1.5" + mark + "\n" +
                         "[/layer]\n" + WAVE,
                     {{keyLine("n", "1.5"), keyLine("n", "1.5") + markIn(14)}},
                     ""});
    // A line is counted in characters: a comment of 42 characters in 82 bytes of UTF-8 is
    // a line, and so is one of 79 characters in 157 bytes.
    std::string lambdas;
    std::string accents;
    for (int i = 0; i < 40; ++i) lambdas += "\xce\xbb";  // λ
    for (int i = 0; i < 78; ++i) accents += "\xc3\xa9";  // é
    cases.push_back({"lines of UTF-8 characters",
                     GLOBAL + "# " + lambdas + "\n#" + accents + "\n" + GLASS + WAVE,
                     {{tagLine("[/global]"),
                       tagLine("[/global]") + tagLine("#" + lambdas) + tagLine("#" + accents)}},
                     ""});
    // A sequence that is not well-formed UTF-8 (overlong: U+009B in three or four bytes,
    // U+001B in two; a surrogate) is taken byte by byte, so its bytes of the C1 range are
    // escaped; well-formed UTF-8 is shown as written.
    cases.push_back(
        {"ill-formed UTF-8",
         GLOBAL +
             "\xe0\x82\x9b"
             "2J \xf0\x80\x82\x9b"
             "2J \xc0\x9b"
             "2J \xed\xa0\x80 "
             "\xe2\x89\x88 \xf0\x9f\x94\xac\n" +
             GLASS + WAVE,
         {{tagLine("[/global]"), tagLine("[/global]") + tagLine("\xe0\\x82\\x9b"
                                                                "2J\xf0\\x80\\x82\\x9b"
                                                                "2J\xc0\\x9b"
                                                                "2J\xed\xa0\\x80"
                                                                "\xe2\x89\x88\xf0\x9f\x94\xac")}},
         ""});
    // The block of an unknown tag goes nowhere: the volume is vacuum.
    for (const std::string word : {"Layer", "LAYER", "layers"}) {
        cases.push_back({"unknown tag [" + word + "]",
                         GLOBAL + "[" + word + "]\n" + glassKeys + "[/" + word + "]\n" + WAVE,
                         {{tagLine("[layer]"),
                           tagLine("[" + word + "]") + warning("Line 11: [" + word + "]" + TAGS)},
                          {tagLine("[/layer]"),
                           tagLine("[/" + word + "]") + warning("Line 15: [/" + word + "]" + TAGS)},
                          {"\t\t\t\tcreate HOMOG ... \n", ""}},
                         vacuum});
    }
    cases.push_back(
        {"unknown tag [wav]",
         PLAIN + "[wav]\nlambda = 2\n[/wav]\n",
         {{tagLine("[/wave]"), tagLine("[/wave]") + tagLine("[wav]") +
                                   warning("Line 21: [wav]" + TAGS) + keyLine("lambda", "2") +
                                   tagLine("[/wav]") + warning("Line 23: [/wav]" + TAGS)}},
         ""});
    expectReadAsEdited(cases);
}

// PLAIN with `line` inserted after its first line `after`.
std::string withLine(const std::string& after, const std::string& line) {
    std::string config = PLAIN;
    config.insert(config.find(after + "\n") + after.size() + 1, line + "\n");
    return config;
}

// Values the reader does not take as written, and key lines without their "=", keep the
// value they always had, here that of the line before, so the run is that of PLAIN; the
// warning names what was read.
TEST(ConfigurationSections, ValuesNotTakenWholeAreNamed) {
    const std::string wholeNumber =
        " takes a whole number in digits, from -2147483648 to 2147483647.";
    const std::string textAfter = ": the text after the number is ignored.";
    const std::string noAssign = " holds no \"=\" and is ignored (write ";
    const std::string nbsp = "\xc2\xa0";  // U+00A0, the no-break space
    // The case's line after the line `after` of PLAIN (line `number` - 1), with its echo
    // and warning.
    auto inserted = [](const std::string& name, const std::string& after, const std::string& line,
                       const std::string& afterEcho, const std::string& echo,
                       const std::string& message) {
        return ReadCase{name,
                        withLine(after, line),
                        {{afterEcho, afterEcho + echo + (message.empty() ? "" : warning(message))}},
                        ""};
    };
    const std::vector<ReadCase> cases = {
        // A word that is not one of the key's words.
        inserted("shape = Gaussian", "shape = plane", "shape = Gaussian", keyLine("shape", "plane"),
                 keyLine("shape", "Gaussian"),
                 "Line 18: shape = Gaussian is not one of plane, gaussian, random: shape stays "
                 "plane."),
        inserted("type = homogeneous", "type = homog", "type = homogeneous",
                 keyLine("type", "homog"), keyLine("type", "homogeneous"),
                 "Line 13: type = homogeneous is not one of homog, grating, waveguide, taper, "
                 "lens, asphere, splitter, mzehnder: type stays homog."),
        inserted("type = waveguid", "type = homog", "type = waveguid", keyLine("type", "homog"),
                 keyLine("type", "waveguid"),
                 "Line 13: type = waveguid is not one of homog, grating, waveguide, taper, lens, "
                 "asphere, splitter, mzehnder: type stays homog."),
        inserted("scale = µm", "scale = um", "scale = µm", keyLine("scale", "um"),
                 keyLine("scale", "µm"),
                 "Line 4: scale = µm is not one of m, dm, cm, mm, um, nm: scale stays um."),
        // A number followed by text, or not the whole number a count takes.
        inserted("nx = 4px", "nx = 4", "nx = 4px", keyLine("nx", "4"), keyLine("nx", "4px"),
                 "Line 8: nx = 4px is read as 4" + textAfter),
        inserted("lambda = 0.5um", "lambda = 0.5", "lambda = 0.5um", keyLine("lambda", "0.5"),
                 keyLine("lambda", "0.5um"), "Line 20: lambda = 0.5um is read as 0.5" + textAfter),
        inserted("n = 1.5i", "n = 1.5", "n = 1.5i", keyLine("n", "1.5"), keyLine("n", "1.5i"),
                 "Line 15: n = 1.5i is read as 1.5" + textAfter),
        inserted("nz = 3.9", "nz = 3", "nz = 3.9", keyLine("nz", "3"), keyLine("nz", "3.9"),
                 "Line 10: nz = 3.9 is read as 3: nz" + wholeNumber),
        inserted("nz = 3.1e0", "nz = 3", "nz = 3.1e0", keyLine("nz", "3"), keyLine("nz", "3.1e0"),
                 "Line 10: nz = 3.1e0 is read as 3: nz" + wholeNumber),
        // A key without a value.
        inserted("n =", "n = 1.5", "n =", keyLine("n", "1.5"), tagLine("n"),
                 "Line 15: n has no value and is ignored."),
        inserted("evanescent = and blanks", "nz = 3", "evanescent = \t ", keyLine("nz", "3"),
                 keyLine("evanescent", "\t"), "Line 10: evanescent has no value and is ignored."),
        // Taken whole: no word.
        inserted("nz = 3.0", "nz = 3", "nz = 3.0", keyLine("nz", "3"), keyLine("nz", "3.0"), ""),
        inserted("lambda = 5e-1 ; um", "lambda = 0.5", "lambda = 5e-1 ; um",
                 keyLine("lambda", "0.5"), keyLine("lambda", "5e-1"), ""),
        // A key of the open section and one value, without the "=" between them: apart by
        // blanks, a colon or a no-break space (U+00A0).
        inserted("z 2", "type = homog", "z 2", keyLine("type", "homog"), tagLine("z2"),
                 "Line 13: z2" + noAssign + "z = 2)."),
        inserted("z: 2", "type = homog", "z: 2", keyLine("type", "homog"), tagLine("z:2"),
                 "Line 13: z:2" + noAssign + "z = 2)."),
        inserted("z, a no-break space, 2", "type = homog", "z" + nbsp + "2",
                 keyLine("type", "homog"), tagLine("z" + nbsp + "2"),
                 "Line 13: z" + nbsp + "2" + noAssign + "z = 2)."),
        inserted("nz : 3", "nz = 3", "\tnz\t: 3", keyLine("nz", "3"), tagLine("\tnz\t:3"),
                 "Line 10: nz:3" + noAssign + "nz = 3)."),
        inserted("ne 1.5", "n = 1.5", "ne 1.5", keyLine("n", "1.5"), tagLine("ne1.5"),
                 "Line 15: ne1.5" + noAssign + "ne = 1.5)."),
        inserted("lambda 0.5um", "lambda = 0.5", "lambda\t0.5um", keyLine("lambda", "0.5"),
                 tagLine("lambda\t0.5um"), "Line 20: lambda0.5um" + noAssign + "lambda = 0.5um)."),
        inserted("shape gaussian", "shape = plane", "shape gaussian", keyLine("shape", "plane"),
                 tagLine("shapegaussian"),
                 "Line 18: shapegaussian" + noAssign + "shape = gaussian)."),
        inserted("evanescent 0", "nz = 3", "evanescent 0", keyLine("nz", "3"),
                 tagLine("evanescent0"), "Line 10: evanescent0" + noAssign + "evanescent = 0)."),
        // Free text that is no such line (also text of more words that starts with a key),
        // comments, and lines outside the sections of keys.
        inserted("text of more words after a key", "nz = 3", "x 2 times larger than y",
                 keyLine("nz", "3"), tagLine("x2timeslargerthany"), ""),
        inserted("text of more words after a key and a number", "type = homog", "r2 inner radius",
                 keyLine("type", "homog"), tagLine("r2innerradius"), ""),
        inserted("a key and two values", "type = homog", "z: 2 3", keyLine("type", "homog"),
                 tagLine("z:23"), ""),
        inserted("free text", "type = homog", "glass slab", keyLine("type", "homog"),
                 tagLine("glassslab"), ""),
        inserted("free text after a key's first letter", "type = homog", "nice x-ray",
                 keyLine("type", "homog"), tagLine("nicex-ray"), ""),
        inserted("a key alone", "type = homog", "z", keyLine("type", "homog"), tagLine("z"), ""),
        inserted("a key and a value without a blank", "type = homog", "z2",
                 keyLine("type", "homog"), tagLine("z2"), ""),
        inserted("comment", "type = homog", "# z 2", keyLine("type", "homog"), tagLine("#z2"), ""),
        inserted("outside a section", "[/layer]", "z 2", tagLine("[/layer]"), tagLine("z2"), ""),
        // Key lines outside any section, and in [fdtd], are echoed and ignored: the
        // layer keeps n = 1.5 and the grid 4 cells.
        inserted("key line between sections", "[/layer]", "n = 2", tagLine("[/layer]"),
                 keyLine("n", "2"), ""),
        {"key line before the first tag",
         "nx = 8\n" + PLAIN,
         {{tagLine("[global]"), keyLine("nx", "8") + tagLine("[global]")}},
         ""},
        {"key line in [fdtd]",
         PLAIN + "[fdtd]\nnx = 8\n",
         {{tagLine("[/wave]"), tagLine("[/wave]") + tagLine("[fdtd]") + keyLine("nx", "8")}},
         ""},
    };
    expectReadAsEdited(cases);
}

// The configuration file's name reaches the console as the echo shows text: control
// characters escaped, other text as it is; the runs are those of the plain name.
TEST(ConfigurationFile, NameIsShownWithControlsEscaped) {
    struct Name {
        std::string name;
        std::string shown;
    };
    const std::vector<Name> names = {
        {"c\x1b]0;title\x07\x1b[2J.cfg", "c\\x1b]0;title\\x07\\x1b[2J.cfg"},
        {"c\xc2\x9b"
         "2J\xe0\x82\x9b"
         "2J.cfg",
         "c\\xc2\\x9b"
         "2J\xe0\\x82\\x9b"
         "2J.cfg"},
        {"glass \xce\xbb 0.5.cfg", "glass \xce\xbb 0.5.cfg"},
    };
    struct Config {
        std::string text;
        int status;
        std::string end;  // of the console text, after the name; the whole run when empty
    };
    const std::vector<Config> configs = {
        {PLAIN, 0, ""},
        {GLOBAL + GLASS, 255, ".\n"},
        {withLine("method = vwpm", "method = wpm"), 255, ". Please use VWPM with this program.\n"},
    };
    for (const Config& c : configs) {
        TempDir plainDir;
        writeFile(plainDir.file("c.cfg"), c.text);
        const RunResult plain = runTarsol(plainDir.path(), {"-i", "c.cfg"});
        ASSERT_EQ(plain.status, c.status);
        ASSERT_TRUE(c.end.empty() || plain.out.ends_with("c.cfg" + c.end)) << plain.out;
        for (const Name& n : names) {
            SCOPED_TRACE(n.shown);
            TempDir dir;
            writeFile(dir.file(n.name), c.text);
            const RunResult r = runTarsol(dir.path(), {"-i", n.name});
            EXPECT_EQ(r.status, c.status);
            std::string expected = plain.out;
            for (std::size_t at = 0; (at = expected.find("c.cfg", at)) != std::string::npos;) {
                expected.replace(at, 5, n.shown);
                at += n.shown.size();
            }
            EXPECT_EQ(maskTimes(r.out), maskTimes(expected));
            EXPECT_EQ(r.err, "");
        }
    }
}

// Runs `command` (a shell command line that starts tarsol) in dir; its standard output
// and error are captured.
RunResult runShell(const std::string& dir, const std::string& command) {
    const int status = std::system(("cd '" + dir + "' && " + command + " >.out 2>.err").c_str());
    RunResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readFile(dir + "/.out");
    r.err = readFile(dir + "/.err");
    r.peakKiB = 0;
    return r;
}

// A configuration file larger than 16 MiB, such as a device or a pipe that never ends,
// is refused at once, before any line is read or echoed; a pipe that ends is read.
TEST(ConfigurationFile, ThatNeverEndsIsRefused) {
    const std::string binary = TARSOL_BINARY;
    TempDir dir;
    writeFile(dir.file("c.cfg"), PLAIN);
    std::string big = PLAIN;
    while (big.size() <= (16u << 20)) big += "# " + std::string(76, '-') + "\n";
    writeFile(dir.file("big.cfg"), big);

    struct Endless {
        std::string name;
        std::string command;  // tarsol with -i <file>; "-q" is appended for the quiet run
        std::string file;     // as the console names it
    };
    const std::vector<Endless> cases = {
        {"/dev/zero", "'" + binary + "' -i /dev/zero", "/dev/zero"},
        {"/dev/urandom", "'" + binary + "' -i /dev/urandom", "/dev/urandom"},
        {"endless pipe", "yes '[global]' | '" + binary + "' -i /dev/stdin", "/dev/stdin"},
        {"file of more than 16 MiB", "'" + binary + "' -i big.cfg", "big.cfg"},
    };
    for (const Endless& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const RunResult r = runShell(dir.path(), c.command + " -p");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.status, 255) << c.name;
        EXPECT_EQ(r.out, "\nInitialization ...\n\tConfiguration file ...\t\t" + c.file +
                             "\n\tParsing ... \t\t" + c.file + "\n" +
                             error("Configuration file could not be read: it is larger than 16 "
                                   "MiB."))
            << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_LT(seconds, 10.0) << c.name;
        EXPECT_FALSE(fileExists(dir.file("N_sys.csv"))) << c.name;
        const RunResult q = runShell(dir.path(), c.command + " -p -q");
        EXPECT_EQ(q.status, 255) << c.name;
        EXPECT_EQ(q.out, "") << c.name;
        EXPECT_EQ(q.err, "") << c.name;
    }

    // A pipe that ends, and standard input from a file, read as the file itself.
    const RunResult plain = runTarsol(dir.path(), {"-i", "c.cfg"});
    ASSERT_EQ(plain.status, 0);
    std::string expected = plain.out;
    for (int i = 0; i < 2; ++i) expected.replace(expected.find("c.cfg"), 5, "/dev/stdin");
    for (const std::string& command :
         {"'" + binary + "' -i /dev/stdin < c.cfg", "cat c.cfg | '" + binary + "' -i /dev/stdin"}) {
        const RunResult r = runShell(dir.path(), command);
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_EQ(maskTimes(r.out), maskTimes(expected)) << command;
        EXPECT_EQ(r.err, "") << command;
    }
}

}  // namespace
