// The command line: help and version texts, and the one reading of the options.
#include "main/options.h"

#include <iostream>

#include "chCommandLine/chCommandLine.h"

// VERSION holds the text for the version option; readOptions only records in o.version whether -v
// or --version was given.
const std::string VERSION = "Version 0.10";

// Writes the usage text to standard output only. argv is the single program-name string that is
// shown in the usage line, not the argument vector.
void printHelp(const char* argv) {
    std::cout << "Help:" << std::endl;
    std::cout << "  Usage: " << std::endl;
    std::cout << "  tarsol - 3D Vector Wave Propatation Method, unidirectional for CPU and NVIDIA "
                 "GPU, e.g. GTX620."
              << std::endl;
    std::cout << "  " << argv << " [options][-i <config-file> ]" << std::endl;
    std::cout << std::endl;
    std::cout << "  -k|--kernel" << std::endl;
    std::cout << "      kernel to be used" << std::endl;
    std::cout << "      0 = default kernel" << std::endl;
    std::cout << "      1 = shared memory kernel" << std::endl;
    std::cout << "  -b|--block-size" << std::endl;
    std::cout << "      size of thread blocks" << std::endl;
    std::cout << "  -i|--config-file" << std::endl;
    std::cout << "      configuration file to be used" << std::endl;
    std::cout << "  -p|--run-cpu" << std::endl;
    std::cout << "      run on cpu" << std::endl;
    std::cout << "  -g|--run-gpu" << std::endl;
    std::cout << "      run on gpu" << std::endl;
    std::cout << "  -c|--compare" << std::endl;
    std::cout << "      compare gpu results with cpu" << std::endl;
    std::cout << "  -r|--store-results" << std::endl;
    std::cout << "      store results to .csv file" << std::endl;
    std::cout << "  -x|--cross-section" << std::endl;
    std::cout << "      0 = XY" << std::endl;
    std::cout << "      1 = XZ" << std::endl;
    std::cout << "      2 = YZ" << std::endl;
    std::cout << "  -l|--layer" << std::endl;
    std::cout << "      layer to be used " << std::endl;
    std::cout << "      specify an interger between 0 and NZ-1 if cross-section (refer to option "
                 "-x) is XY"
              << std::endl;
    std::cout << "      specify an interger between 0 and NY-1 if cross-section (refer to option "
                 "-x) is XZ"
              << std::endl;
    std::cout << "      specify an interger between 0 and NX-1 if cross-section (refer to option "
                 "-x) is YZ"
              << std::endl;
    std::cout << "      NX, NY and NZ are specified in the configuration file (refer to option -i)"
              << std::endl;
    std::cout << "  -q|--quiet" << std::endl;
    std::cout << "      disables text display" << std::endl;
    std::cout << "  -v|--version" << std::endl;
    std::cout << "      print version" << std::endl;
    std::cout << std::endl;
}

namespace {

// Whether the short or the long form of a switch is given.
bool given(const char* shortForm, const char* longForm, int argc, char** argv) {
    // Either form is enough, so -q and --quiet both set the flag.
    return chCommandLineGetBool(shortForm, argc, argv) ||
           chCommandLineGetBool(longForm, argc, argv);
}

// The value of an option into value, read after its short form so that the long
// form wins; value stays as it is when neither carries one.
template <typename T>
void valueOf(T* value, const char* shortForm, const char* longForm, int argc, char** argv) {
    // Both forms are read into the same variable, and the long form is read second, so with "-i a
    // --config-file b" value ends as b.
    chCommandLineGet(value, shortForm, argc, argv);
    chCommandLineGet(value, longForm, argc, argv);
}

}  // namespace

// Each field keeps the default from RunOptions unless its option is on the command line. The order
// of the reads here does not matter, because no read depends on another field.
RunOptions readOptions(int argc, char** argv) {
    RunOptions o;
    o.help = given("h", "help", argc, argv);
    o.version = given("v", "version", argc, argv);
    o.quiet = given("q", "quiet", argc, argv);
    valueOf(&o.fname, "i", "config-file", argc, argv);
    o.cpu = given("p", "run-cpu", argc, argv);
    o.gpu = given("g", "run-gpu", argc, argv);
    o.compare = given("c", "compare", argc, argv);
    // -r serves as both a switch and a value: any -r sets store, and the word after it, when there
    // is one, becomes the results-table name in table.
    o.store = given("r", "store-results", argc, argv);
    valueOf(&o.table, "r", "store-results", argc, argv);
    // crossSection keeps the raw number; setUpRun turns it into a plane with crossSectionPlane and
    // checks layer against that plane, where -1 stands for every layer.
    valueOf(&o.crossSection, "x", "cross-section", argc, argv);
    valueOf(&o.layer, "l", "layer", argc, argv);
    // A run without -g reports the defaults in its results line.
    if (o.gpu) {
        // Without -g these reads are skipped, so -k and -b are ignored even when given.
        valueOf(&o.kernel, "k", "kernel", argc, argv);
        valueOf(&o.blockSize, "b", "block-size", argc, argv);
    }
    return o;
}
