// make-demo-package: writes a demo firmware package (Motorola S-records, CR LF) for one product
// in the shape of the shipped one (swiftprobe_package.cpp, dosemeter_package.cpp, and
// meter_package.cpp for the TARVO meters). The data is a hash of each byte's address, so a byte
// that lands at the wrong address shows; the identity block states the versions the options ask
// for.
#include "demo_package.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace {

using namespace demo;

// Writes the help text to the given stream: stdout for -h or --help, stderr after each usage
// error.
void printUsage(std::FILE* to) {
    std::fputs(
        "usage: make-demo-package [options] -o FILE\n"
        "  --product NAME               swiftprobe (default), dosemeter, multimeter or mas\n"
        "  --layout current|com|oldest  identity block layout (swiftprobe only; default current)\n"
        "  --version V.S.R-B | V.SRCn-B package version (default 2.0.0-371; dosemeter 3.2.0-17;\n"
        "                               meters 2.1.0-7)\n"
        "  --minimum V.S                lowest installable version (default 2.0; dosemeter 3.0;\n"
        "                               meters 1.0; swiftprobe: current layout)\n"
        "  --btl-min M.m                lowest accepted bootloader (default 1.0; dosemeter and\n"
        "                               meters 2.0; swiftprobe: current layout)\n"
        "  --btl-max M.m                highest accepted bootloader (default 2.0; dosemeter and\n"
        "                               meters 2.99; swiftprobe: current layout)\n"
        "  --config TEXT                configuration code, at most 4 characters (default: NULs;\n"
        "                               swiftprobe and dosemeter; not in the oldest layout)\n",
        to);
}

using PackageMaker = std::string (*)(const Options&, std::string&);

// The maker of a product's package; null for a product there is none of.
PackageMaker packageMaker(std::string_view product) {
    // Matching is exact and case-sensitive, so MAS is an unknown product. The last two names share
    // one maker, which reads options.product again to pick between them.
    static constexpr std::pair<std::string_view, PackageMaker> makers[] = {
        {"swiftprobe", swiftprobePackage},
        {"dosemeter", dosemeterPackage},
        {"multimeter", meterPackage},
        {"mas", meterPackage},
    };
    for (const auto& [name, make] : makers)
        if (name == product) return make;
    return nullptr;
}

// A non-negative decimal number at the front of `text`; advances past it.
std::optional<int> takeNumber(std::string_view& text) {
    std::size_t n = 0;
    int value = 0;
    // Reads at most five digits, so value stays below 100000 and cannot overflow an int; leading
    // zeros are allowed, as in 007 giving 7.
    while (n < text.size() && text[n] >= '0' && text[n] <= '9' && n < 5)
        value = value * 10 + (text[n++] - '0');
    // Fails when there are no digits and when a sixth digit follows, so 123456 is refused rather
    // than read as 12345 with a 6 left over. On failure text is not advanced.
    if (n == 0 || (n < text.size() && text[n] >= '0' && text[n] <= '9')) return std::nullopt;
    text.remove_prefix(n);
    return value;
}

// Consumes literal only when text starts with it; otherwise text is left unchanged.
bool takeLiteral(std::string_view& text, std::string_view literal) {
    if (text.substr(0, literal.size()) != literal) return false;
    text.remove_prefix(literal.size());
    return true;
}

// Accepts exactly M.m with nothing after it: 2.99 gives {2, 99}, while 2, 2., .5 and 2.9x all
// fail.
std::optional<MajorMinor> parseMajorMinor(std::string_view text) {
    auto major = takeNumber(text);
    if (!major || !takeLiteral(text, ".")) return std::nullopt;
    auto minor = takeNumber(text);
    if (!minor || !text.empty()) return std::nullopt;
    return MajorMinor{*major, *minor};
}

// Accepts V.S.R-B, as 2.0.0-371 giving revision 0, or V.SRCn-B, as 2.0RC3-12 giving revision -3
// and build 12. No field of v is set until the whole text has matched.
std::optional<Version> parseVersion(std::string_view text) {
    Version v;
    auto major = takeNumber(text);
    if (!major || !takeLiteral(text, ".")) return std::nullopt;
    auto minor = takeNumber(text);
    if (!minor) return std::nullopt;
    std::optional<int> revision;
    if (takeLiteral(text, "RC")) {
        revision = takeNumber(text);
        // RC0 is refused because its negated value would equal the plain revision 0, leaving no
        // way to tell it apart.
        if (!revision || *revision == 0) return std::nullopt;
        *revision = -*revision;
    } else if (takeLiteral(text, ".")) {
        revision = takeNumber(text);
    }
    // With neither RC nor a dot after the minor, as in 2.0-5, revision stays empty and the text
    // fails here.
    if (!revision || !takeLiteral(text, "-")) return std::nullopt;
    auto build = takeNumber(text);
    if (!build || !text.empty()) return std::nullopt;
    v.version = *major;
    v.subversion = *minor;
    v.revision = *revision;
    v.build = *build;
    return v;
}

// 0 on success, 2 on a usage error (already reported).
int parseOptions(int argc, char** argv, Options& options) {
    // Each usage error prints its message and then the help, and gives exit status 2.
    auto fail = [](const std::string& message) {
        std::fprintf(stderr, "make-demo-package: %s\n", message.c_str());
        printUsage(stderr);
        return 2;
    };
    // Options are read in pairs; a repeated option overrides the earlier one, and a value is taken
    // even when it begins with a dash.
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        // Help exits at once, so options after it are never checked.
        if (option == "-h" || option == "--help") {
            printUsage(stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) return fail("missing value after " + std::string(option));
        const std::string_view value = argv[++i];
        if (option == "-o") {
            options.output = value;
        } else if (option == "--product") {
            options.product = value;
        } else if (option == "--layout") {
            if (value == "current")
                options.layout = Layout::current;
            else if (value == "com")
                options.layout = Layout::com;
            else if (value == "oldest")
                options.layout = Layout::oldest;
            else
                return fail("unknown layout " + std::string(value));
        } else if (option == "--version") {
            auto v = parseVersion(value);
            // Every field is kept to three digits, the width of the %03d fields the text identity
            // block prints, and RC numbers to the two digits of its RC field.
            if (!v || v->version > 999 || v->subversion > 999 || v->revision > 999 ||
                v->revision < -99 || v->build > 999)
                return fail("bad version " + std::string(value) +
                            " (V.S.R-B or V.SRCn-B, each < 1000)");
            options.version = *v;
        } else if (option == "--minimum" || option == "--btl-min" || option == "--btl-max") {
            auto v = parseMajorMinor(value);
            const bool bootloader = option != "--minimum";
            // Bootloader limits count the minor in hundredths, so it must stay below 100.
            if (!v || v->major > 999 || v->minor > (bootloader ? 99 : 999))
                return fail("bad value " + std::string(value) + " for " + std::string(option));
            if (option == "--minimum")
                options.minimum = v;
            else if (option == "--btl-min")
                options.btlMin = v;
            else
                options.btlMax = v;
        } else if (option == "--config") {
            // The limit counts bytes; a maker pads a shorter code with NULs to four.
            if (value.size() > 4) return fail("--config takes at most 4 characters");
            options.config = std::string(value);
        } else {
            return fail("unknown option " + std::string(option));
        }
    }
    // Checked after the loop, so -o and --product may come in any order. Options a product cannot
    // use are refused later by its maker.
    if (options.output.empty()) return fail("no output file (-o FILE)");
    if (!packageMaker(options.product)) return fail("unknown product " + options.product);
    return 0;
}

// Leaves an unchanged file alone, so that the build does not embed the package again.
bool writeIfChanged(const std::string& path, const std::string& text) {
    {
        // A missing or unreadable file skips the comparison and is simply written.
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream old;
            old << in.rdbuf();
            // With identical bytes nothing is written, so the file's modification time stays as it
            // was.
            if (old.str() == text) return true;
        }
    }
    // The reading stream was closed at the end of the block above before the same path is
    // truncated here. Binary mode keeps the CR LF line ends byte for byte.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    // Testing the stream after close also catches a failure while flushing the last bytes.
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    // A nonzero code from parsing becomes the exit status; its message has already been printed.
    if (int rc = parseOptions(argc, argv, options)) return rc;
    std::string problem;
    // parseOptions has checked that the product has a maker, so the pointer is not null here.
    const std::string text = packageMaker(options.product)(options, problem);
    // A maker returns empty text only when it refuses the options; otherwise its text begins with
    // the S0 header.
    if (text.empty()) {
        std::fprintf(stderr, "make-demo-package: %s\n", problem.c_str());
        printUsage(stderr);
        return 2;
    }
    // Exit status 0 both when the file is written and when it was already up to date; 1 when it
    // cannot be written.
    if (writeIfChanged(options.output, text)) return 0;
    std::fprintf(stderr, "make-demo-package: cannot write %s\n", options.output.c_str());
    return 1;
}
