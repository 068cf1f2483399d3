// The configuration reader: line forms, conversions, block storage and failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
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

TEST_F(ParseTest, LineFormsSplitIntoTagsAndKeys) {
    struct Case {
        const char* line;  // one line inside an open [wave] block
        const char* echo;
        double x;  // resulting wave x
    };
    const Case cases[] = {
        {"x=;5", "\t\t\t\t\tx =\t5\n", 5},
        {"==x=5", "\t\t\t\t\tx =\t5\n", 5},
        {"x=1=2", "\t\t\t\t\tx =\t1=2\n", 1},
        {"x=", "\t\t\t\tx\n", 0},
        {"x=;", "\t\t\t\tx\n", 0},
        {"x = 1 550", "\t\t\t\t\tx =\t1550\n", 1550},
        // Tabs count as blanks when the line is read; the echo shows them as they stand.
        {"x\t= 7", "\t\t\t\t\tx\t =\t7\n", 7},
        {"\tx = 7", "\t\t\t\t\t\tx =\t7\n", 7},
        {"\t\tx\t=\t1\t5\t", "\t\t\t\t\t\t\tx\t =\t\t1\t5\t\n", 15},
        {"x =\t", "\t\t\t\t\tx =\t\t\n", 0},  // nothing but a tab: no value, like "x ="
        {"x = 3 ; trailing words = 9", "\t\t\t\t\tx =\t3\n", 3},
        {"x = abc", "\t\t\t\t\tx =\tabc\n", 0},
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
    return "\x1b[31m[W]\tAttention! Line " + std::to_string(line) + ": " + key +
           " is not a key of the " + section + " section and is ignored.\x1b[0m\n";
}

// A key that its [global], [wave] or [layer] section does not have is named with its
// line; the file is read all the same. Keys that are only stored, comments, lines
// without a value and keys outside those sections say nothing.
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
         ""},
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
        {"carriage return after a closing tag", "[layer]\nz = 1\n[/layer]\r\n",
         "The [layer] section opened on line 1 has no [/layer]."},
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

TEST_F(ParseTest, CarriageReturnLineEndsMatchNoTag) {
    const std::string echo = parseText("[global]\r\nnx = 4\r\n[/global]\r\n[wave]\r\n[/wave]\r\n");
    EXPECT_TRUE(fields_.empty());
    EXPECT_EQ(so_.nx, 1);
    EXPECT_EQ(echo,
              "\t\t\t\t[global]\r\n"
              "\t\t\t\t\tnx =\t4\r\n"
              "\t\t\t\t[/global]\r\n"
              "\t\t\t\t[wave]\r\n"
              "\t\t\t\t[/wave]\r\n");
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
