// Lookups of the command line: matching rules, values, and which occurrence wins.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "chCommandLine/chCommandLine.h"

namespace {

// An argument vector that owns its strings; element 0 is the program name.
class Args {
  public:
    Args(std::initializer_list<std::string> args) : store_{"tarsol"} {
        store_.insert(store_.end(), args.begin(), args.end());
    }
    int argc() const { return static_cast<int>(store_.size()); }
    char** argv() {
        ptrs_.clear();
        for (std::string& s : store_) ptrs_.push_back(s.data());
        ptrs_.push_back(nullptr);
        return ptrs_.data();
    }

  private:
    std::vector<std::string> store_;
    std::vector<char*> ptrs_;
};

TEST(CommandLineFlag, MatchesOneOrTwoDashesOnly) {
    struct Case {
        Args args;
        const char* keyword;
        bool expected;
    };
    Case cases[] = {
        {{"-h"}, "h", true},
        {{"--h"}, "h", true},
        {{"-help"}, "help", true},
        {{"--help"}, "help", true},
        {{"---help"}, "help", false},
        {{"help"}, "help", false},
        {{"-H"}, "h", false},
        {{"-he"}, "h", false},
        {{"--config-file=a.cfg"}, "config-file", false},
        {{"-i", "-h"}, "h", true},  // a value element still counts as an option
        {{}, "h", false},
    };
    for (Case& c : cases) {
        EXPECT_EQ(chCommandLineGetBool(c.keyword, c.args.argc(), c.args.argv()), c.expected)
            << "keyword " << c.keyword << ", argc " << c.args.argc() << ", first "
            << (c.args.argc() > 1 ? c.args.argv()[1] : "");
    }
}

TEST(CommandLineFlag, ProgramNameIsNeverExamined) {
    char name[] = "-h";
    char* argv[] = {name, nullptr};
    EXPECT_FALSE(chCommandLineGetBool("h", 1, argv));
    EXPECT_FALSE(chCommandLineGetBool("h", 0, argv));
}

TEST(CommandLineValue, IntegerLookupsShortThenLong) {
    // The driver presets the default, reads the short form, then the long form.
    struct Case {
        Args args;
        int expected;
    };
    Case cases[] = {
        {{"-l", "-1"}, -1},                // a value may start with a dash
        {{"-l", "3", "--layer", "5"}, 5},  // the long form is read last
        {{"--layer", "5", "-l", "3"}, 5},
        {{"-l", "3", "-l", "4"}, 4},  // the last occurrence wins
        {{"-l", "-l", "5"}, 0},       // "-l" is the value; the 5 is not examined
        {{"-l"}, 7},                  // no value: the default stands
        {{"-l", "x"}, 0},             // no digits give 0
        {{"-l", "12abc"}, 12},
        {{"-l", "  +8"}, 8},
        {{"-l", "99999999999"}, INT_MAX},  // beyond the int range: clamped
        {{"-l", "-99999999999"}, INT_MIN},
        {{"-x", "3", "4"}, 7},  // other keyword
    };
    for (Case& c : cases) {
        int value = 7;
        chCommandLineGet(&value, "l", c.args.argc(), c.args.argv());
        chCommandLineGet(&value, "layer", c.args.argc(), c.args.argv());
        EXPECT_EQ(value, c.expected);
    }
}

TEST(CommandLineValue, ResultTellsWhetherAValueWasTaken) {
    Args withValue{"-b", "32"};
    int b = 16;
    EXPECT_TRUE(chCommandLineGet(&b, "b", withValue.argc(), withValue.argv()));
    EXPECT_EQ(b, 32);

    Args last{"-p", "-b"};
    b = 16;
    EXPECT_FALSE(chCommandLineGet(&b, "b", last.argc(), last.argv()));
    EXPECT_EQ(b, 16);
}

TEST(CommandLineValue, TextLookups) {
    struct Case {
        Args args;
        std::string expected;
    };
    Case cases[] = {
        {{"-i", "a.cfg"}, "a.cfg"},
        {{"--config-file", "b", "-i", "a"}, "b"},
        {{"-i", "a", "--config-file", "b"}, "b"},
        {{"sys.cfg"}, "<none>"},                // a name without -i is ignored
        {{"--config-file=sys.cfg"}, "<none>"},  // no equals form
        {{"-i"}, "<none>"},
        {{"-i", "-h"}, "-h"},
    };
    for (Case& c : cases) {
        std::string name = "<none>";
        chCommandLineGet(&name, "i", c.args.argc(), c.args.argv());
        chCommandLineGet(&name, "config-file", c.args.argc(), c.args.argv());
        EXPECT_EQ(name, c.expected);
    }
}

TEST(CommandLineValue, ResultsFlagDoublesAsTextOption) {
    Args args{"-r", "-p"};
    EXPECT_TRUE(chCommandLineGetBool("r", args.argc(), args.argv()));
    EXPECT_TRUE(chCommandLineGetBool("p", args.argc(), args.argv()));
    std::string table;
    chCommandLineGet(&table, "r", args.argc(), args.argv());
    EXPECT_EQ(table, "-p");
}

}  // namespace
