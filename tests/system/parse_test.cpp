// The configuration reader: line forms, conversions, block storage and failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/record_fields.h"
#include "system/system.h"

namespace {

class ParseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tarsol_parse_XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = tmpl;
    }
    void TearDown() override { std::remove(path_.c_str()); }

    void write(const std::string& text) {
        std::ofstream out(path_, std::ios::binary);
        out << text;
    }

    // Parses text and returns what the reader echoed.
    std::string parseText(const std::string& text, bool quiet = false) {
        write(text);
        so_.reset();
        layers_.clear();
        fields_.clear();
        ::testing::internal::CaptureStdout();
        parse(path_, &so_, &layers_, &fields_, quiet);
        return ::testing::internal::GetCapturedStdout();
    }

    // Reads text as parse does without ending the process; returns the fault, empty
    // when the file was read, and leaves the echo in *echo.
    std::string readText(const std::string& text, std::string* echo = nullptr) {
        write(text);
        so_.reset();
        layers_.clear();
        fields_.clear();
        std::string error;
        std::FILE* fp = std::fopen(path_.c_str(), "r");
        EXPECT_NE(fp, nullptr);
        if (fp == nullptr) return "not opened";
        ::testing::internal::CaptureStdout();
        const bool ok = readConfiguration(fp, &so_, &layers_, &fields_, false, &error);
        const std::string out = ::testing::internal::GetCapturedStdout();
        std::fclose(fp);
        if (echo != nullptr) *echo = out;
        EXPECT_EQ(ok, error.empty()) << text;
        return error;
    }

    std::string path_;
    sysOptions so_;
    std::vector<layer> layers_;
    std::vector<emfield> fields_;
};

TEST_F(ParseTest, EchoesTagAndKeyLinesAndDerivesSpacingsAtTheEnd) {
    const std::string echo = parseText(
        "[global]\n"
        "nx = 64\n"
        "scale = um ; micrometres\n"
        "[/global]\n"
        "\n"
        "     \n"
        "# a comment\n"
        "[wave]\n"
        "lambda = 1.55\n"
        "[/wave]\n");
    EXPECT_EQ(echo,
              "\t\t\t\t[global]\n"
              "\t\t\t\t\tnx =\t64\n"
              "\t\t\t\t\tscale =\tum\n"
              "\t\t\t\t[/global]\n"
              "\t\t\t\t#acomment\n"
              "\t\t\t\t[wave]\n"
              "\t\t\t\t\tlambda =\t1.55\n"
              "\t\t\t\t[/wave]\n");
    ASSERT_EQ(fields_.size(), 1u);
    EXPECT_EQ(fields_[0].lambda, 1.55);
    EXPECT_EQ(fields_[0].s, RANDOM);
    EXPECT_TRUE(layers_.empty());
    EXPECT_EQ(so_.nx, 64);
    EXPECT_EQ(so_.scl, UM);
    EXPECT_EQ(so_.f, 1e-06);
    EXPECT_EQ(so_.dx, 0.0);  // x is 0
    EXPECT_EQ(so_.dy, 0.0);
    EXPECT_EQ(so_.dz, 1.0);  // nz is 0: left alone
    EXPECT_EQ(so_.sysname, path_);
    EXPECT_TRUE(so_.updated);
}

TEST_F(ParseTest, QuietReadsTheSameAndEchoesNothing) {
    const std::string text = "[global]\nnx=8\nx=4\n[/global]\n[layer]\nz=2\nn=1.5\n[/layer]\n";
    EXPECT_EQ(parseText(text, true), "");
    EXPECT_EQ(so_.nx, 8);
    EXPECT_EQ(so_.dx, 0.5);
    ASSERT_EQ(layers_.size(), 1u);
    EXPECT_EQ(layers_[0].n, 1.5);
}

TEST_F(ParseTest, GlobalExtentsAreIntegersWhileWaveAndLayerLengthsAreReals) {
    parseText(
        "[global]\nx = 1.5\ny = 0.5\nz = 2e3\nnx = 2.9\n[/global]\n"
        "[wave]\nx = 1.5\n[/wave]\n"
        "[layer]\nx = 1.5\n[/layer]\n");
    EXPECT_EQ(so_.x, 1.0);
    EXPECT_EQ(so_.y, 0.0);
    EXPECT_EQ(so_.z, 2.0);
    EXPECT_EQ(so_.nx, 2);
    ASSERT_EQ(fields_.size(), 1u);
    ASSERT_EQ(layers_.size(), 1u);
    EXPECT_EQ(fields_[0].x, 1.5);
    EXPECT_EQ(layers_[0].x, 1.5);
}

// An integer beyond the range of int is held at its bound: a count of 2^32 + 1 must
// not wrap around to a grid of one cell.
TEST_F(ParseTest, IntegersBeyondTheIntRangeStopAtItsBounds) {
    parseText(
        "[global]\nnx = 4294967297\nny = -4294967297\nnz = 99999999999999999999999\n"
        "x = 2147483648\ny = -2147483649\nz = 2147483647\nthreads = 4294967296\n[/global]\n");
    EXPECT_EQ(so_.nx, INT_MAX);
    EXPECT_EQ(so_.ny, INT_MIN);
    EXPECT_EQ(so_.nz, INT_MAX);
    EXPECT_EQ(so_.x, 2147483647.0);
    EXPECT_EQ(so_.y, -2147483648.0);
    EXPECT_EQ(so_.z, 2147483647.0);
    EXPECT_EQ(so_.threads, INT_MAX);
}

std::string warning(int line, const std::string& text) {
    return "\x1b[31m[W]\tAttention! Line " + std::to_string(line) + ": " + text + "\x1b[0m\n";
}

TEST_F(ParseTest, LineFormsSplitIntoTagsAndKeys) {
    struct Case {
        const char* line;  // one line inside an open [wave] block
        std::string echo;  // with the warning about the line
        double x;          // resulting wave x
    };
    const std::string noValue = warning(2, "x has no value and is ignored.");
    const Case cases[] = {
        // A ";" starts a comment before the line is split: "x=;5" has no value.
        {"x=;5", "\t\t\t\tx=;5\n" + noValue, 0},
        {"==x=5", "\t\t\t\t\tx =\t5\n", 5},
        {"x=1=2",
         "\t\t\t\t\tx =\t1=2\n" +
             warning(2, "x = 1=2 is read as 1: the text after the number is ignored."),
         1},
        {"x=", "\t\t\t\tx\n" + noValue, 0},
        {"x=;", "\t\t\t\tx\n" + noValue, 0},
        {"x = 1 550", "\t\t\t\t\tx =\t1550\n", 1550},
        // Tabs count as blanks when the line is read; the echo shows them as they stand.
        {"x\t= 7", "\t\t\t\t\tx\t =\t7\n", 7},
        {"\tx = 7", "\t\t\t\t\t\tx =\t7\n", 7},
        {"\t\tx\t=\t1\t5\t", "\t\t\t\t\t\t\tx\t =\t\t1\t5\t\n", 15},
        {"x =\t", "\t\t\t\t\tx =\t\t\n" + noValue, 0},  // nothing but a tab: no value
        {"x = 3 ; trailing words = 9", "\t\t\t\t\tx =\t3\n", 3},
        {"x = abc",
         "\t\t\t\t\tx =\tabc\n" + warning(2, "x = abc is read as 0: it holds no number."), 0},
        {"=====", "", 0},  // nothing but "=": ignored like an empty line
    };
    for (const Case& c : cases) {
        const std::string echo = parseText(std::string("[wave]\n") + c.line + "\n[/wave]\n");
        EXPECT_EQ(echo, std::string("\t\t\t\t[wave]\n") + c.echo + "\t\t\t\t[/wave]\n") << c.line;
        ASSERT_EQ(fields_.size(), 1u) << c.line;
        EXPECT_EQ(fields_[0].x, c.x) << c.line;
    }
}

TEST_F(ParseTest, TagsNeedTheirExactTextAndMayCarryAComment) {
    // Each opening and closing pair around one wave: a tag is its exact text, with
    // tabs as blanks and anything after a ";" a comment.
    struct Case {
        const char* opening;
        const char* closing;
        size_t waves;
        const char* fault;
    };
    const Case cases[] = {
        {"[wave]", "[/wave]", 1, ""},
        {"[wave]=", "[/wave]=;", 1, ""},
        {"[wave] ; first", "[/wave] ; end of the first wave", 1, ""},
        {"[wave];", "[/wave];", 1, ""},
        {"\t[wave]\t; first", "\t[/wave]\t", 1, ""},
        {"[wave] ; um = 1e-6 m", "[/wave] ; lambda = 2", 1, ""},
        {"[wave] first", "[/wave]", 0, "The [/wave] on line 3 closes no open [wave] section."},
        {"[wave]=x", "[/wave]", 0, "The [/wave] on line 3 closes no open [wave] section."},
        {"[Wave]", "[/wave]", 0, "The [/wave] on line 3 closes no open [wave] section."},
        {"[wave]", "[/wave] end", 0, "The [wave] section opened on line 1 has no [/wave]."},
        {"[wave]", "#[/wave]", 0, "The [wave] section opened on line 1 has no [/wave]."},
    };
    for (const Case& c : cases) {
        const std::string text = std::string(c.opening) + "\nlambda=2\n" + c.closing + "\n";
        EXPECT_EQ(readText(text), c.fault) << c.opening << " " << c.closing;
        EXPECT_EQ(fields_.size(), c.waves) << c.opening << " " << c.closing;
    }

    // A layer closed by a tag with a comment is stored and painted.
    EXPECT_EQ(readText("[layer] ; glass\nz = 2\nn = 1.5\n[/layer] ; glass slab\n"), "");
    ASSERT_EQ(layers_.size(), 1u);
    EXPECT_EQ(layers_[0].n, 1.5);
}

TEST_F(ParseTest, BooleansAreTrueOnlyForOneAndUnknownWordsChangeNothing) {
    parseText(
        "[global]\nhfield = true\nevanescent = 01\nefield = 1.0\npermeability = 1\n"
        "calcH = 0\nsmooth=1\nscale = mm\nscale = pm\nscale = M\nmethod = vwpm\nmethod = VWPM\n"
        "polarization = tm\npolarization = TE\nthreads = 4\n[/global]\n");
    EXPECT_FALSE(so_.hfield);
    EXPECT_FALSE(so_.evanescent);
    EXPECT_FALSE(so_.efield);
    EXPECT_TRUE(so_.permeability);
    EXPECT_TRUE(so_.smooth);
    EXPECT_EQ(so_.scl, MM);
    EXPECT_EQ(so_.f, 0.001);
    EXPECT_EQ(so_.mth, VWPM);
    EXPECT_EQ(so_.p, TM);
    EXPECT_EQ(so_.threads, 4);
}

TEST_F(ParseTest, KeysOutsideTheirSectionAreIgnored) {
    parseText(
        "nx = 5\n"
        "[fdtd]\nnx = 6\n"
        "[rcwa]\nnx = 7\n"
        "[wave]\nnx = 8\ntype = lens\n[/wave]\n"
        "[layer]\nlambda = 9\ntype = lens\n[/layer]\n");
    EXPECT_EQ(so_.nx, 1);
    ASSERT_EQ(fields_.size(), 1u);
    EXPECT_EQ(fields_[0].lambda, 0.0);
    ASSERT_EQ(layers_.size(), 1u);
    EXPECT_EQ(layers_[0].t, LENS);
}

// The warnings among the lines that text echoes.
std::string warningsIn(const std::string& echo) {
    std::string warnings;
    size_t from = 0;
    while (from < echo.size()) {
        const size_t to = echo.find('\n', from);
        const std::string line = echo.substr(from, to - from + 1);
        if (line.find("[W]") != std::string::npos) warnings += line;
        if (to == std::string::npos) break;
        from = to + 1;
    }
    return warnings;
}

std::string unknownKey(int line, const std::string& key, const std::string& section) {
    return warning(line, key + " is not a key of the " + section + " section and is ignored.");
}

// A key that its [global], [wave] or [layer] section does not have is named with its
// line; the file is read all the same. Keys that are only stored, comments, free text,
// lines without a value whose key the section does not have and keys outside those
// sections say nothing.
TEST_F(ParseTest, UnknownKeysOfASectionWarnAndTheReadGoesOn) {
    struct Case {
        const char* name;
        const char* text;
        std::string warnings;
    };
    const Case cases[] = {
        {"misspelled layer key", "[layer]\nthicknes = 4\nz = 2\n[/layer]\n",
         unknownKey(2, "thicknes", "[layer]")},
        {"tab-indented misspelled key", "[layer]\n\tthicknes\t= 4\n\tz = 2\n[/layer]\n",
         unknownKey(2, "thicknes", "[layer]")},
        {"key of another case", "[global]\nnX = 4\nnx = 2\n[/global]\n",
         unknownKey(2, "nX", "[global]")},
        {"keys of other sections",
         "[wave]\nlamda = 1\ntype = lens\n[/wave]\n[layer]\nlambda = 2\n[/layer]\n",
         unknownKey(2, "lamda", "[wave]") + unknownKey(3, "type", "[wave]") +
             unknownKey(6, "lambda", "[layer]")},
        {"keys that are only stored",
         "[global]\nthreads = 2\nnodes = 1\niterations = 3\npolarization = te\nsmooth = 1\n"
         "calcE = 1\ncalcH = 0\n[/global]\n[layer]\nf = 1\nse = 2\nsm = 3\n[/layer]\n"
         "[wave]\nbeta = 1\n[/wave]\n",
         ""},
        {"words that are not listed",
         "[global]\nscale = pm\nmethod = x\n[/global]\n"
         "[layer]\ntype = prism\n[/layer]\n[wave]\nshape = ring\n[/wave]\n",
         warning(2, "scale = pm is not one of m, dm, cm, mm, um, nm: scale stays m.") +
             warning(3,
                     "method = x is not one of vwpm, wpm, vbpm, bpm, fdtd, rcwa: method stays "
                     "wpm.") +
             warning(6,
                     "type = prism is not one of homog, grating, waveguide, taper, lens, "
                     "asphere, splitter, mzehnder: type stays homog.") +
             warning(9, "shape = ring is not one of plane, gaussian, random: shape stays random.")},
        {"comments and lines without a value",
         "[layer]\n# n = 1.5 for glass\n; k = 0\nglass slab\nthicknes =\n[/layer]\n", ""},
        {"keys outside the sections", "nx = 5\nfoo = 1\n[fdtd]\nfoo = 1\n[rcwa]\nbar = 2\n", ""},
    };
    for (const Case& c : cases) {
        std::string echo;
        EXPECT_EQ(readText(c.text, &echo), "") << c.name;
        EXPECT_EQ(warningsIn(echo), c.warnings) << c.name;
    }
    EXPECT_EQ(so_.nx, 1);

    // The warning follows the echo of its line, and the keys after it still count.
    const std::string text = "[layer]\nthicknes = 4\nz = 2\n[/layer]\n";
    EXPECT_EQ(parseText(text), "\t\t\t\t[layer]\n\t\t\t\t\tthicknes =\t4\n" +
                                   unknownKey(2, "thicknes", "[layer]") +
                                   "\t\t\t\t\tz =\t2\n\t\t\t\t[/layer]\n");
    ASSERT_EQ(layers_.size(), 1u);
    EXPECT_EQ(layers_[0].z, 2.0);
    EXPECT_EQ(parseText(text, true), "");
    EXPECT_EQ(layers_.size(), 1u);
}

// A key line whose "=" was left out ("z 2", read as z2) is named: the line is a key of
// the open section and one value, apart by blanks, a colon or a no-break space. The line
// is ignored as before. Free text (also of more words that start with a key), a key
// alone, a key and a value without a blank, comments and such lines outside [global],
// [layer] and [wave] say nothing.
TEST_F(ParseTest, KeyLinesWithoutAssignAreNamed) {
    const auto noAssign = [](int line, const std::string& text, const std::string& write) {
        return warning(line, text + " holds no \"=\" and is ignored (write " + write + ").");
    };
    const std::string nbsp = "\xc2\xa0";
    std::string echo;
    EXPECT_EQ(readText("[global]\nnx 4\nmethod: vwpm\nevanescent\t0\n[/global]\n"
                       "[layer]\nz 2\nne :1.5\ntype" +
                           nbsp + "lens\nz " + nbsp + ": -1e-3um\nn1.5i\n[/layer]\n" +
                           "[wave]\nlambda:0.5 ; um\n\tshape gaussian\t\n[/wave]\n",
                       &echo),
              "");
    EXPECT_EQ(warningsIn(echo), noAssign(2, "nx4", "nx = 4") +
                                    noAssign(3, "method:vwpm", "method = vwpm") +
                                    noAssign(4, "evanescent0", "evanescent = 0") +
                                    noAssign(7, "z2", "z = 2") + noAssign(8, "ne:1.5", "ne = 1.5") +
                                    noAssign(9, "type" + nbsp + "lens", "type = lens") +
                                    noAssign(10, "z" + nbsp + ":-1e-3um", "z = -1e-3um") +
                                    noAssign(14, "lambda:0.5", "lambda = 0.5") +
                                    noAssign(15, "shapegaussian", "shape = gaussian"));
    EXPECT_EQ(so_.nx, 1);
    EXPECT_EQ(so_.mth, WPM);
    EXPECT_TRUE(so_.evanescent);  // on unless set to 0
    ASSERT_EQ(layers_.size(), 1u);
    EXPECT_EQ(layers_[0].z, 0.0);
    EXPECT_EQ(layers_[0].ne, 0.0);
    EXPECT_EQ(layers_[0].t, HOMOG);
    ASSERT_EQ(fields_.size(), 1u);
    EXPECT_EQ(fields_[0].lambda, 0.0);
    EXPECT_EQ(fields_[0].s, RANDOM);

    EXPECT_EQ(readText("[layer]\nglass slab\nnice\nx-ray\nxinfo\nz\nzz 2\n# z 2\n; z 2\n"
                       "r2 inner radius\nz 2 3\nz: 2: 3\nz::2\n: z 2\nz 2:\nn1.5\nz\t\t\n[/layer]\n"
                       "z 2\n[fdtd]\nz 2\n[global]\nscalar 2\nx 2 times larger than y\nnx4 = 2\n",
                       &echo),
              "");
    EXPECT_EQ(warningsIn(echo), unknownKey(25, "nx4", "[global]"));
}

// A value that the reader does not take as written keeps the value the README documents
// (the leading number, 0 without one; a word not listed changes nothing; a switch is on
// only for 1), and the warning names what was read. Each file gives the key a value
// first and then the line in question, line 3.
TEST_F(ParseTest, ValuesNotTakenWholeAreNamedAndReadAsBefore) {
    const std::string wholeNumber =
        " takes a whole number in digits, from -2147483648 to 2147483647.";
    const std::string textAfter = ": the text after the number is ignored.";
    struct Case {
        std::string section;
        std::string first;    // the line before, which sets the key
        std::string line;     // line 3
        std::string warning;  // none when empty
        std::function<double()> read;
        double expected;
    };
    auto nz = [this] { return double(so_.nz); };
    auto x = [this] { return so_.x; };
    auto lambda = [this] { return fields_.at(0).lambda; };
    auto n = [this] { return layers_.at(0).n; };
    const std::vector<Case> cases = {
        // Words.
        {"global", "scale = um", "scale = µm",
         "scale = µm is not one of m, dm, cm, mm, um, nm: scale stays um.",
         [this] { return double(so_.scl); }, UM},
        {"global", "method = vwpm", "method = VWPM",
         "method = VWPM is not one of vwpm, wpm, vbpm, bpm, fdtd, rcwa: method stays vwpm.",
         [this] { return double(so_.mth); }, VWPM},
        {"global", "polarization = te", "polarization = TE",
         "polarization = TE is not one of te, tm, na: polarization stays te.",
         [this] { return double(so_.p); }, TE},
        {"wave", "shape = plane", "shape = Gaussian",
         "shape = Gaussian is not one of plane, gaussian, random: shape stays plane.",
         [this] { return double(fields_.at(0).s); }, PLANE},
        {"layer", "type = lens", "type = waveguid",
         "type = waveguid is not one of homog, grating, waveguide, taper, lens, asphere, "
         "splitter, mzehnder: type stays lens.",
         [this] { return double(layers_.at(0).t); }, LENS},
        {"layer", "type = lens", "type = homogeneous",
         "type = homogeneous is not one of homog, grating, waveguide, taper, lens, asphere, "
         "splitter, mzehnder: type stays lens.",
         [this] { return double(layers_.at(0).t); }, LENS},
        // Switches.
        {"global", "hfield = 1", "hfield = true",
         "hfield = true is not one of 1, 0: hfield is set to 0.",
         [this] { return double(so_.hfield); }, 0},
        {"global", "evanescent = 1", "evanescent = 0", "",
         [this] { return double(so_.evanescent); }, 0},
        // Whole numbers.
        {"global", "nz = 5", "nz = 16px", "nz = 16px is read as 16" + textAfter, nz, 16},
        {"global", "nz = 5", "nz = 8.5", "nz = 8.5 is read as 8: nz" + wholeNumber, nz, 8},
        {"global", "nz = 5", "nz = 1.6e1", "nz = 1.6e1 is read as 1: nz" + wholeNumber, nz, 1},
        {"global", "nz = 5", "nz = 4294967297",
         "nz = 4294967297 is read as 2147483647: nz" + wholeNumber, nz, 2147483647},
        {"global", "nz = 5", "nz = eight", "nz = eight is read as 0: it holds no number.", nz, 0},
        {"global", "nz = 5", "nz = 8.0", "", nz, 8},
        {"global", "nz = 5", "nz = +08", "", nz, 8},
        {"global", "x = 5", "x = 1.5", "x = 1.5 is read as 1: x" + wholeNumber, x, 1},
        {"global", "x = 5", "x = 2e3", "x = 2e3 is read as 2: x" + wholeNumber, x, 2},
        // Real numbers.
        {"wave", "lambda = 2", "lambda = 1um", "lambda = 1um is read as 1" + textAfter, lambda, 1},
        {"wave", "lambda = 2", "lambda = 1.5e-3nm",
         "lambda = 1.5e-3nm is read as 1.5e-3" + textAfter, lambda, 1.5e-3},
        {"wave", "lambda = 2", "lambda = -.5e+1", "", lambda, -5},
        {"wave", "lambda = 2", "lambda = one", "lambda = one is read as 0: it holds no number.",
         lambda, 0},
        {"layer", "n = 2", "n = 1.5i", "n = 1.5i is read as 1.5" + textAfter, n, 1.5},
        {"layer", "n = 2", "n = 1.5 ; glass", "", n, 1.5},
        {"layer", "n = 2", "n = inf", "", n, HUGE_VAL},
        // No value: the key keeps the value it had.
        {"global", "nz = 5", "nz =", "nz has no value and is ignored.", nz, 5},
        {"global", "evanescent = 0", "evanescent = \t ", "evanescent has no value and is ignored.",
         [this] { return double(so_.evanescent); }, 0},
        {"wave", "lambda = 2", "lambda = ; one micrometre", "lambda has no value and is ignored.",
         lambda, 2},
        {"layer", "n = 2", "n =", "n has no value and is ignored.", n, 2},
    };
    for (const Case& c : cases) {
        const std::string text =
            "[" + c.section + "]\n" + c.first + "\n" + c.line + "\n[/" + c.section + "]\n";
        std::string echo;
        EXPECT_EQ(readText(text, &echo), "") << c.line;
        EXPECT_EQ(warningsIn(echo), c.warning.empty() ? "" : warning(3, c.warning)) << c.line;
        EXPECT_EQ(c.read(), c.expected) << c.line;
    }
}

// A line that starts like a tag but is none of the tags is named, since the keys after
// it go wherever the section open before it sends them (here: nowhere).
TEST_F(ParseTest, UnknownTagsAreNamed) {
    const std::string tags =
        " is not a section tag and is ignored (the tags are [global], [/global], [layer], "
        "[/layer], [wave], [/wave], [fdtd], [rcwa]).";
    for (const std::string tag : {"[Layer]", "[layers]", "[LAYER]", "[wav]", "[layer]glass"}) {
        std::string echo;
        EXPECT_EQ(readText(tag + "\nz = 2\nn = 1.5\n", &echo), "") << tag;
        EXPECT_EQ(warningsIn(echo), warning(1, tag + tags)) << tag;
        EXPECT_TRUE(layers_.empty()) << tag;
    }
    // Tags as the reader knows them, and free text, say nothing.
    std::string echo;
    EXPECT_EQ(readText("[layer] ; glass, n = 1.5\nz = 2\n[/layer] ; um = 1e-6\n# [Layer]\n"
                       "layer one\n[fdtd]\n[rcwa]\n[global]\n[/global]\n",
                       &echo),
              "");
    EXPECT_EQ(warningsIn(echo), "");
    EXPECT_EQ(layers_.size(), 1u);
    // A tag whose comment holds an "=" echoes whole, as a tag line.
    EXPECT_EQ(echo.substr(0, echo.find("[/layer]")),
              "\t\t\t\t[layer];glass,n=1.5\n\t\t\t\t\tz =\t2\n\t\t\t\t");
}

// Control characters of a line, which would act on the terminal, are echoed as \xHH;
// so are they in a warning. Tabs and other text, UTF-8 included, stay as written.
TEST_F(ParseTest, ControlCharactersAreEchoedEscaped) {
    struct Case {
        std::string line;  // inside an open [layer] block, line 2
        std::string echo;  // with the warning about the line
    };
    const Case cases[] = {
        {"\x1b[2J\x1b[H", "\t\t\t\t\\x1b[2J\\x1b[H\n"},
        {"glass\x7f\x08", "\t\t\t\tglass\\x7f\\x08\n"},
        {std::string("z = 2\0\x1b", 7),
         "\t\t\t\t\tz =\t2\\x00\\x1b\n" + warning(2,
                                                  "z = 2\\x00\\x1b is read as 2: the text "
                                                  "after the number is ignored.")},
        {"n\x1b[8m = 1.5", "\t\t\t\t\tn\\x1b[8m =\t1.5\n" +
                               warning(2,
                                       "n\\x1b[8m is not a key of the [layer] section and is "
                                       "ignored.")},
        // C1 controls in UTF-8 and as single bytes; other UTF-8 and Latin-1 text stays.
        {"\xc2\x9b"
         "2J \xc2\xb5m\tx \xe2\x82\xac",
         "\t\t\t\t\\xc2\\x9b2J\xc2\xb5m\tx\xe2\x82\xac\n"},
        {"\x9b"
         "2J \xb5m \xe2\x82",
         "\t\t\t\t\\x9b2J\xb5m\xe2\\x82\n"},
        // A sequence that is not well-formed UTF-8 goes byte by byte: overlong forms of
        // U+009B and U+001B, a surrogate, a code point beyond U+10FFFF.
        {"\xe0\x82\x9b"
         "2J \xf0\x80\x82\x9b \xc0\x9b \xc1\x9b \xed\xa0\x80 \xf4\x90\x80\x80 \xf0\x9f\x94\xac",
         "\t\t\t\t\xe0\\x82\\x9b2J\xf0\\x80\\x82\\x9b\xc0\\x9b\xc1\\x9b\xed\xa0\\x80"
         "\xf4\\x90\\x80\\x80\xf0\x9f\x94\xac\n"},
        {"[\x1b]0\x07", "\t\t\t\t[\\x1b]0\\x07\n" +
                            warning(2,
                                    "[\\x1b]0\\x07 is not a section tag and is ignored (the tags "
                                    "are [global], [/global], [layer], [/layer], [wave], "
                                    "[/wave], [fdtd], [rcwa]).")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseText("[layer]\n" + c.line + "\n[/layer]\n"),
                  "\t\t\t\t[layer]\n" + c.echo + "\t\t\t\t[/layer]\n")
            << c.echo;
        EXPECT_EQ(layers_.size(), 1u);
    }
}

// A configuration file is a few kilobytes: one larger than 16 MiB is refused before any
// line is read, so that a device that never ends is refused too.
TEST_F(ParseTest, FileLargerThan16MiBIsRefused) {
    const std::string config = "[wave]\nlambda = 1\n[/wave]\n";
    const std::size_t limit = std::size_t{16} << 20;
    std::string padded = config;
    while (padded.size() + 80 <= limit) padded += std::string(79, ' ') + "\n";
    padded += std::string(limit - padded.size() - 1, ' ') + "\n";
    ASSERT_EQ(padded.size(), limit);
    std::string echo;
    EXPECT_EQ(readText(padded, &echo), "");
    EXPECT_EQ(fields_.size(), 1u);
    EXPECT_EQ(readText(padded + "\n", &echo),
              "Configuration file could not be read: it is larger than 16 MiB.");
    EXPECT_EQ(echo, "");
    EXPECT_TRUE(fields_.empty());
}

// Each key of each section writes its own field and no other.
TEST_F(ParseTest, EveryKeyWritesItsOwnField) {
    struct BoolKey {
        const char* key;
        const char* field;
    };
    const BoolKey bools[] = {
        {"evanescent", "evanescent"},
        {"irradiance", "irradiance"},
        {"energyflux", "energyflux"},
        {"absorption", "absorption"},
        {"bidirectional", "bidirectional"},
        {"multithreaded", "multithreaded"},
        {"distributed", "distributed"},
        {"efield", "efield"},
        {"calcE", "efield"},
        {"hfield", "hfield"},
        {"calcH", "hfield"},
        {"permittivity", "permittivity"},
        {"permeability", "permeability"},
        {"smooth", "smooth"},
    };
    for (const BoolKey& b : bools) {
        for (const auto& v : optionBools) {
            if (std::string(v.name) != b.field) continue;
            parseText(std::string("[global]\n") + b.key + "=" + (v.resetValue ? "0" : "1") +
                          "\n[/global]\n",
                      true);
        }
        for (const auto& v : optionBools) {
            const bool expected = std::string(v.name) == "updated" ? true
                                  : std::string(v.name) == b.field ? !v.resetValue
                                                                   : v.resetValue;
            EXPECT_EQ(so_.*v.member, expected) << b.key << " -> " << v.name;
        }
    }

    // Counts and extents; the extents are read as integers.
    for (const char* key : {"threads", "nodes", "iterations", "nx", "ny", "nz"}) {
        parseText(std::string("[global]\n") + key + "=7.9\n[/global]\n", true);
        for (const auto& v : optionInts)
            EXPECT_EQ(so_.*v.member, std::string(v.name) == key ? 7 : v.resetValue)
                << key << " -> " << v.name;
    }
    for (const char* key : {"x", "y", "z"}) {
        parseText(std::string("[global]\n") + key + "=7.9\n[/global]\n", true);
        for (const auto& v : optionReals) {
            if (v.name[0] == 'd' || v.name[0] == 'f') continue;  // derived at the end
            EXPECT_EQ(so_.*v.member, std::string(v.name) == key ? 7.0 : v.resetValue)
                << key << " -> " << v.name;
        }
    }

    for (const auto& target : waveReals) {
        parseText(std::string("[wave]\n") + target.name + "=2.5\n[/wave]\n", true);
        ASSERT_EQ(fields_.size(), 1u) << target.name;
        EXPECT_EQ(fields_[0].s, RANDOM) << target.name;
        for (const auto& v : waveReals)
            EXPECT_EQ(fields_[0].*v.member, v.member == target.member ? 2.5 : 0.0)
                << target.name << " -> " << v.name;
    }

    // The layer's dx, dy, dz have no key. A permittivity key is read with the switch
    // on, since otherwise the completion overwrites it; the completed side is not
    // compared.
    const std::string permittivities[] = {"eps_r", "eps_i", "epse_r", "epse_i"};
    const std::string indices[] = {"n", "k", "ne", "ke"};
    for (const auto& target : layerReals) {
        const std::string key = target.name;
        if (key == "dx" || key == "dy" || key == "dz") continue;
        const bool byPermittivity = std::find(std::begin(permittivities), std::end(permittivities),
                                              key) != std::end(permittivities);
        parseText(std::string(byPermittivity ? "[global]\npermittivity=1\n[/global]\n" : "") +
                      "[layer]\n" + key + "=2.5\n[/layer]\n",
                  true);
        ASSERT_EQ(layers_.size(), 1u) << key;
        EXPECT_EQ(layers_[0].t, HOMOG) << key;
        const std::string* completed = byPermittivity ? indices : permittivities;
        for (const auto& v : layerReals) {
            if (std::find(completed, completed + 4, std::string(v.name)) != completed + 4) continue;
            EXPECT_EQ(layers_[0].*v.member, v.member == target.member ? 2.5 : 0.0)
                << key << " -> " << v.name;
        }
    }
}

TEST_F(ParseTest, EveryListedWordSelectsItsValue) {
    struct Scale {
        const char* word;
        scale unit;
        double f;
    };
    const Scale scales[] = {{"m", M, 1.0},     {"dm", DM, 0.1},   {"cm", CM, 0.01},
                            {"mm", MM, 0.001}, {"um", UM, 1e-06}, {"nm", NM, 1e-09}};
    for (const Scale& c : scales) {
        parseText(std::string("[global]\nscale=mm\nscale=") + c.word + "\n[/global]\n", true);
        EXPECT_EQ(so_.scl, c.unit) << c.word;
        EXPECT_EQ(so_.f, c.f) << c.word;
    }

    struct Word {
        const char* text;
        int value;
    };
    // Each list starts from a file that set another word first.
    const Word methods[] = {{"vwpm", VWPM}, {"wpm", WPM},   {"vbpm", VBPM},
                            {"bpm", BPM},   {"fdtd", FDTD}, {"rcwa", RCWA}};
    for (const Word& w : methods) {
        parseText(std::string("[global]\nmethod=") + (w.value == BPM ? "fdtd" : "bpm") +
                      "\nmethod=" + w.text + "\n[/global]\n",
                  true);
        EXPECT_EQ(so_.mth, w.value) << w.text;
    }
    const Word polarizations[] = {{"te", TE}, {"tm", TM}, {"na", NA}};
    for (const Word& w : polarizations) {
        parseText(std::string("[global]\npolarization=") + (w.value == TM ? "te" : "tm") +
                      "\npolarization=" + w.text + "\n[/global]\n",
                  true);
        EXPECT_EQ(so_.p, w.value) << w.text;
    }
    const Word shapes[] = {{"plane", PLANE}, {"gaussian", GAUSSIAN}, {"random", RANDOM}};
    for (const Word& w : shapes) {
        parseText(std::string("[wave]\nshape=") + (w.value == PLANE ? "gaussian" : "plane") +
                      "\nshape=" + w.text + "\n[/wave]\n",
                  true);
        ASSERT_EQ(fields_.size(), 1u) << w.text;
        EXPECT_EQ(fields_[0].s, w.value) << w.text;
    }
    const Word types[] = {{"homog", HOMOG},       {"grating", GRATING},  {"waveguide", WGUIDE},
                          {"taper", TAPER},       {"lens", LENS},        {"asphere", ASPHERE},
                          {"splitter", SPLITTER}, {"mzehnder", MZEHNDER}};
    for (const Word& w : types) {
        parseText(std::string("[layer]\ntype=") + (w.value == LENS ? "taper" : "lens") +
                      "\ntype=" + w.text + "\n[/layer]\n",
                  true);
        ASSERT_EQ(layers_.size(), 1u) << w.text;
        EXPECT_EQ(layers_[0].t, w.value) << w.text;
    }
}

// The spacings and the unit come from the whole file, wherever the keys stand.
TEST_F(ParseTest, SpacingsAndUnitAreDerivedAtTheEndOfTheFile) {
    parseText(
        "[global]\nnz = 4\nny = 3\nnx = 4\n[/global]\n"
        "[layer]\nz = 1\n[/layer]\n"
        "[global]\nz = 10\ny = 9\nx = 6\nscale = cm\n",
        true);
    EXPECT_EQ(so_.dx, 1.5);
    EXPECT_EQ(so_.dy, 3.0);
    EXPECT_EQ(so_.dz, 2.5);
    EXPECT_EQ(so_.f, 0.01);

    // A zero count leaves its spacing at its reset value.
    parseText("[global]\nx = 6\ny = 6\nz = 6\nnx = 0\nny = 0\nnz = 0\n[/global]\n", true);
    EXPECT_EQ(so_.dx, 1.0);
    EXPECT_EQ(so_.dy, 1.0);
    EXPECT_EQ(so_.dz, 1.0);
}

// A wave or layer is stored only by its own closing tag, so a section that is not
// closed, or a closing tag that closes nothing, would lose a section or merge two.
// The file is read to its end and the first such fault is returned.
TEST_F(ParseTest, SectionsThatWouldBeLostOrMergedAreFaults) {
    const std::string longLine = "# " + std::string(78, '-') + "\n";  // 80 characters
    struct Case {
        const char* name;
        std::string text;
        const char* fault;
    };
    const Case cases[] = {
        {"layer never closed", "[layer]\nz = 1\n",
         "The [layer] section opened on line 1 has no [/layer]."},
        {"last wave never closed", "[wave]\nlambda = 1\n[/wave]\n[wave]\nlambda=5\n",
         "The [wave] section opened on line 4 has no [/wave]."},
        {"layer inside a layer", "[layer]\nz = 1\nn = 1.2\n[layer]\nn = 1.7\nk = 0.1\n[/layer]\n",
         "The [layer] section opened on line 1 has no [/layer] before the [layer] on line 4."},
        {"wave inside a wave", "[wave]\nlambda = 1\n[wave]\namp = 2\n[/wave]\n",
         "The [wave] section opened on line 1 has no [/wave] before the [wave] on line 3."},
        {"wave inside a layer",
         "[layer]\nz = 3\n[wave]\nlambda = 1\n[/wave]\n[layer]\nn = 2\n[/layer]\n",
         "The [layer] section opened on line 1 has no [/layer] before the [wave] on line 3."},
        {"global inside a wave", "[wave]\nlambda = 1\n[global]\nnx = 4\n[/global]\n[/wave]\n",
         "The [wave] section opened on line 1 has no [/wave] before the [global] on line 3."},
        {"fdtd inside a layer", "[layer]\n[fdtd]\n",
         "The [layer] section opened on line 1 has no [/layer] before the [fdtd] on line 2."},
        {"rcwa inside a wave", "[wave]\n[rcwa]\n[/wave]\n",
         "The [wave] section opened on line 1 has no [/wave] before the [rcwa] on line 2."},
        {"stray closing tag of a layer", "[/layer]\n[layer]\ntype = lens\nz = 2\n[/layer]\n",
         "The [/layer] on line 1 closes no open [layer] section."},
        {"stray closing tag of a wave", "[/wave]\n[wave]\nlambda = 1\n[/wave]\n",
         "The [/wave] on line 1 closes no open [wave] section."},
        {"closing tag of a wave inside a layer", "[layer]\nz = 1\n[/wave]\nn = 4\n[/layer]\n",
         "The [/wave] on line 3 closes no open [wave] section."},
        {"closing tag given twice", "[global]\nnx = 4\n[/global]\n[/global]\n[global]\nny = 2\n",
         "The [/global] on line 4 closes no open [global] section."},
        {"the first fault counts", "[layer]\n[wave]\n[/layer]\n",
         "The [layer] section opened on line 1 has no [/layer] before the [wave] on line 2."},
        {"overlong line before an unclosed section", "[global]\n" + longLine + "[layer]\n",
         "Line 2 of the configuration file is longer than 79 characters."},
        {"overlong closing line", "[layer]\n[/layer] ; " + std::string(70, '-') + "\n",
         "Line 2 of the configuration file is longer than 79 characters."},
        {"nested section before an overlong line", "[wave]\n[layer]\n" + longLine,
         "The [wave] section opened on line 1 has no [/wave] before the [layer] on line 2."},
    };
    for (const Case& c : cases) EXPECT_EQ(readText(c.text), c.fault) << c.name;
}

// [global] takes effect key by key and may stay open; [fdtd] and [rcwa] have no
// closing tag. None of them loses or merges anything.
TEST_F(ParseTest, GlobalFdtdAndRcwaSectionsNeedNoClosingTag) {
    EXPECT_EQ(readText("[global]\nnx = 5\n[wave]\n[/wave]\n"), "");
    EXPECT_EQ(so_.nx, 5);
    EXPECT_EQ(fields_.size(), 1u);

    EXPECT_EQ(readText("[global]\nnx = 5\n[global]\nny = 3\n[/global]\n"), "");
    EXPECT_EQ(so_.nx, 5);
    EXPECT_EQ(so_.ny, 3);

    EXPECT_EQ(readText("[fdtd]\nnx = 6\n[layer]\nz = 2\n[/layer]\n[rcwa]\nny = 7\n"
                       "[global]\nnz = 8\n[/global]\n[rcwa]\n"),
              "");
    EXPECT_EQ(so_.nx, 1);
    EXPECT_EQ(so_.ny, 1);
    EXPECT_EQ(so_.nz, 8);
    ASSERT_EQ(layers_.size(), 1u);
    EXPECT_EQ(layers_[0].z, 2.0);
}

TEST_F(ParseTest, WordsOfWavesAndLayers) {
    parseText(
        "[wave]\nshape=gaussian\n[/wave]\n[wave]\nshape=plane\nshape=square\n[/wave]\n"
        "[layer]\ntype=splitter\n[/layer]\n[layer]\ntype=waveguide\ntype=prism\n[/layer]\n");
    ASSERT_EQ(fields_.size(), 2u);
    EXPECT_EQ(fields_[0].s, GAUSSIAN);
    EXPECT_EQ(fields_[1].s, PLANE);
    ASSERT_EQ(layers_.size(), 2u);
    EXPECT_EQ(layers_[0].t, SPLITTER);
    EXPECT_EQ(layers_[1].t, WGUIDE);
}

// A carriage return counts as a blank: a file with Windows line ends, or one block of
// it, reads and echoes as without them, and the line length leaves them out.
TEST_F(ParseTest, CarriageReturnsAreBlanks) {
    const std::string echo = parseText(
        "[global]\r\nnx = 4\r\n[/global]\r\n[wave]\r\nlambda = 1\r5\r\n[/wave]\r\n"
        "[layer]\nz = 1\n[/layer]\r\n");
    ASSERT_EQ(fields_.size(), 1u);
    EXPECT_EQ(fields_[0].lambda, 15.0);
    ASSERT_EQ(layers_.size(), 1u);
    EXPECT_EQ(so_.nx, 4);
    EXPECT_EQ(echo,
              "\t\t\t\t[global]\n"
              "\t\t\t\t\tnx =\t4\n"
              "\t\t\t\t[/global]\n"
              "\t\t\t\t[wave]\n"
              "\t\t\t\t\tlambda =\t15\n"
              "\t\t\t\t[/wave]\n"
              "\t\t\t\t[layer]\n"
              "\t\t\t\t\tz =\t1\n"
              "\t\t\t\t[/layer]\n");

    // 79 characters and a carriage return are a line of 79 characters.
    const std::string line = "lambda=" + std::string(71, '0') + "1";
    EXPECT_EQ(readText("[wave]\r\n" + line + "\r\n[/wave]\r\n"), "");
    ASSERT_EQ(fields_.size(), 1u);
    EXPECT_EQ(fields_[0].lambda, 1.0);
}

TEST_F(ParseTest, PermittivityCompletesTheOtherFormAtStoreTime) {
    parseText(
        "[layer]\nn = 1.5\nk = 0.1\n[/layer]\n"
        "[global]\npermittivity = 1\n[/global]\n"
        "[layer]\neps_r = 2.25\nn = 3\nepse_r = -4\n[/layer]\n");
    ASSERT_EQ(layers_.size(), 2u);
    EXPECT_NEAR(layers_[0].eps_r, 2.24, 1e-12);
    EXPECT_NEAR(layers_[0].eps_i, 0.3, 1e-12);
    EXPECT_EQ(layers_[0].epse_r, 0.0);
    EXPECT_EQ(layers_[1].n, 1.5);
    EXPECT_EQ(layers_[1].k, 0.0);
    EXPECT_EQ(layers_[1].ne, 0.0);
    EXPECT_EQ(layers_[1].ke, 2.0);
}

TEST_F(ParseTest, LastLineNeedsNoNewlineAndEmptyFileKeepsDefaults) {
    parseText("[wave]\nlambda = 3\n[/wave]");
    ASSERT_EQ(fields_.size(), 1u);
    EXPECT_EQ(fields_[0].lambda, 3.0);

    EXPECT_EQ(parseText(""), "");
    EXPECT_TRUE(fields_.empty());
    EXPECT_TRUE(layers_.empty());
    EXPECT_EQ(so_.mth, WPM);
    EXPECT_EQ(so_.nx, 1);
    EXPECT_EQ(so_.dx, 0.0);
    EXPECT_EQ(so_.dy, 0.0);
    EXPECT_EQ(so_.dz, 1.0);
    EXPECT_EQ(so_.f, 1.0);
    EXPECT_TRUE(so_.updated);
}

TEST_F(ParseTest, LineOfSeventyNineCharactersIsRead) {
    const std::string line = "lambda=" + std::string(71, '0') + "1";  // 79 characters
    ASSERT_EQ(line.size(), 79u);
    parseText("[wave]\n" + line + "\n[/wave]\n");
    ASSERT_EQ(fields_.size(), 1u);
    EXPECT_EQ(fields_[0].lambda, 1.0);
}

// The line length counts characters: a well-formed UTF-8 sequence is one, and so is
// every other byte; carriage returns do not count.
TEST_F(ParseTest, LinesAreCountedInCharacters) {
    const auto times = [](const std::string& text, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += text;
        return out;
    };
    const std::string tooLong = "Line 2 of the configuration file is longer than 79 characters.";
    const struct {
        const char* name;
        std::string line;
        bool fits;
    } cases[] = {
        {"79 characters of two bytes", "#" + times("\xc3\xa9", 78), true},
        {"80 characters of two bytes", "#" + times("\xc3\xa9", 79), false},
        {"79 characters of four bytes", "#" + times("\xf0\x9f\x94\xac", 78), true},
        {"79 characters of two bytes and a carriage return", "#" + times("\xc3\xa9", 78) + "\r",
         true},
        {"79 bytes that are no UTF-8", "#" + times("\xff", 78), true},
        {"80 bytes that are no UTF-8", "#" + times("\xff", 79), false},
        {"79 bytes of overlong forms", "#" + times("\xe0\x82\x9b", 26), true},
        {"81 bytes of overlong forms", "#" + times("\xe0\x82\x9b", 27), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readText("[wave]\n" + c.line + "\nlambda = 2\n[/wave]\n"), c.fits ? "" : tooLong)
            << c.name;
        ASSERT_EQ(fields_.size(), 1u) << c.name;
        EXPECT_EQ(fields_[0].lambda, 2.0) << c.name;
    }
}

// A UTF-8 byte-order mark before the first line is skipped: the file reads and echoes
// as without it, and the mark does not count towards the first line's length. One
// anywhere else is named and read as no text, so it counts towards no line's length.
TEST_F(ParseTest, ByteOrderMarksAreSkipped) {
    const std::string text = "[global]\nnx = 4\n[/global]\n# " + std::string(77, '-') + "\n";
    std::string echo;
    EXPECT_EQ(readText(text, &echo), "");
    std::string marked;
    EXPECT_EQ(readText("\xef\xbb\xbf" + text, &marked), "");
    EXPECT_EQ(marked, echo);
    EXPECT_EQ(so_.nx, 4);
    EXPECT_EQ(readText("\xef\xbb\xbf[layer]" + std::string(72, ' ') + "\n[/layer]\n"), "");
    EXPECT_EQ(layers_.size(), 1u);

    const auto markIn = [](int line) {
        return warning(line,
                       "a UTF-8 byte-order mark (bytes EF BB BF) stands inside the file, as where "
                       "files were joined, and is ignored.");
    };
    const std::string mark = "\xef\xbb\xbf";
    EXPECT_EQ(readText("[global]\n" + mark + "nx = 4" + mark + mark + "\n" + mark + "\n# " +
                           std::string(77, '-') + mark + "\n",
                       &echo),
              "");
    EXPECT_EQ(warningsIn(echo), markIn(2) + markIn(3) + markIn(4));
    EXPECT_EQ(so_.nx, 4);
}

// Runs parse in a child process: the paths that end the process.
tarsol_test::ChildResult parseInChild(const std::string& path, bool quiet) {
    return tarsol_test::runInChild([&] {
        sysOptions so;
        so.reset();
        std::vector<layer> layers;
        std::vector<emfield> fields;
        parse(path, &so, &layers, &fields, quiet);
    });
}

TEST_F(ParseTest, UnreadableFileEndsWithStatus255) {
    struct Case {
        const char* path;
        bool quiet;
        const char* out;
    };
    const Case cases[] = {
        {"/nonexistent/tarsol.cfg", false,
         "\x1b[31m[E] Error! Configuration file could not be opened.\x1b[0m\n"},
        {"/nonexistent/tarsol.cfg", true, ""},
        // A directory opens but cannot be read: an error, not an endless loop.
        {"/tmp", false, "\x1b[31m[E] Error! Configuration file could not be read.\x1b[0m\n"},
    };
    for (const Case& c : cases) {
        const tarsol_test::ChildResult r = parseInChild(c.path, c.quiet);
        EXPECT_EQ(r.status, 255) << c.path;
        EXPECT_EQ(r.out, c.out) << c.path;
    }
}

TEST_F(ParseTest, OverlongLineIsReportedAfterTheWholeFileIsRead) {
    write("[global]\nnx = 4\n[/global]\n# " + std::string(78, 'x') + "\n[wave]\n[/wave]\n");
    tarsol_test::ChildResult r = parseInChild(path_, false);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out,
              "\t\t\t\t[global]\n\t\t\t\t\tnx =\t4\n\t\t\t\t[/global]\n"
              "\t\t\t\t[wave]\n\t\t\t\t[/wave]\n"
              "\x1b[31m[E] Error! Line 4 of the configuration file is longer than 79 "
              "characters.\x1b[0m\n");
    r = parseInChild(path_, true);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
}

TEST_F(ParseTest, RemoveBlanksKeepsTabsAndOrder) {
    char text[] = " a b\tc  d ";
    EXPECT_TRUE(removeBlanks(text));
    EXPECT_STREQ(text, "ab\tcd");
    char empty[] = "";
    EXPECT_TRUE(removeBlanks(empty));
    EXPECT_STREQ(empty, "");
}

}  // namespace
