/*
 * Tests the resource-script reader and the rc2cpp tool. parseScript fills a Script with
 * string-table entries, the chosen VERSIONINFO string values and the file resources, or fails with
 * a ScriptError holding a line and a message. The tool is run as a child process to check how it
 * reports errors and that a failed run leaves no output file. findResourceFile is checked for the
 * order in which it searches folders.
 */
#include "rc_script.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <string>

namespace fwup::rc2cpp {
namespace {

TEST(RcScript, ReadsStringsVersionValuesAndFiles) {
    const char* text = R"rc(
/* block comment
   over lines */
STRINGTABLE DISCARDABLE
BEGIN
    403, "Tab\tquote"" back\\slash"
    412 "\nline\x41\101\0123"   // hex, octal, octal before a digit
END
1 VERSIONINFO
FILEVERSION 2,0,13,0
FILEFLAGSMASK 0x3fL
BEGIN
    BLOCK "StringFileInfo"
    {
        BLOCK "040904b0"
        BEGIN
            VALUE "ProductName", "other language"
        END
        BLOCK "000004B0"
        BEGIN
            VALUE "ProductName", "Name"
            VALUE "ProductVersion", "2.0.13.0\0"
        END
    }
    BLOCK "VarFileInfo" BEGIN VALUE "Translation", 0x0, 1200 END
END
410 BITMAP "pic.bmp"
402 IMAGE PRELOAD "package.s19"
7 "custom" "x.bin"
)rc";
    Script script;
    ScriptError error;
    ASSERT_TRUE(parseScript(text, script, error)) << error.line << ": " << error.message;
    EXPECT_EQ(script.strings.at(403), "Tab\tquote\" back\\slash");
    // Traced: \n, then "line", then \x41 and octal \101 each give A; octal takes at most three
    // digits, so \0123 is \012 (a line break) followed by the digit 3.
    EXPECT_EQ(script.strings.at(412), "\nlineAA\n3");
    // Only the values of the 000004B0 block are kept: the 040904b0 block's ProductName is not
    // read, and VarFileInfo's Translation is not a string value, so two entries remain.
    EXPECT_EQ(script.versionValues.size(), 2u);
    EXPECT_EQ(script.versionValues.at("ProductName"), "Name");
    // The \0 written at the end of the string is dropped from the value.
    EXPECT_EQ(script.versionValues.at("ProductVersion"), "2.0.13.0");
    // Files keep their script order, and the PRELOAD word after IMAGE does not become part of the
    // entry.
    ASSERT_EQ(script.files.size(), 3u);
    EXPECT_EQ(script.files[0].type, "BITMAP");
    EXPECT_EQ(script.files[0].id, 410);
    EXPECT_EQ(script.files[1].type, "IMAGE");
    EXPECT_EQ(script.files[1].fileName, "package.s19");
    // A quoted type name is stored in upper case.
    EXPECT_EQ(script.files[2].type, "CUSTOM");
}

TEST(RcScript, RejectsMalformedScriptsWithTheirLine) {
    struct Case {
        const char* text;
        int line;
        const char* message;
    };
    // Each case gives the line the error must be reported on and a piece of its message. A block
    // with no END is reported on the line where the block began, and a duplicate names the line of
    // its first definition.
    const Case cases[] = {
        {"STRINGTABLE\nBEGIN\n  403 \"open\n END", 3, "line break inside a string"},
        {"STRINGTABLE\nBEGIN\n  403 \"a\\qb\"\nEND", 3, "unknown escape"},
        {"STRINGTABLE\nBEGIN\n  403 \"a\"\n  403 \"b\"\nEND", 4, "defined twice"},
        {"STRINGTABLE\nBEGIN\n  403 \"a\"\n", 1, "has no END"},
        {"STRINGTABLE\nBEGIN\n  \"a\"\nEND", 3, "expected a string id"},
        {"\n\n15 DIALOG 0, 0, 1, 1\n", 3, "unsupported resource type DIALOG"},
        {"\nAPPICON ICON \"a.ico\"", 2, "resource names must be numbers"},
        {"1 BITMAP \"a.bmp\"\n\n1 BITMAP \"b.bmp\"", 3, "defined twice (first on line 1)"},
        {"#include <windows.h>\n", 1, "preprocessor"},
        {"1 VERSIONINFO\nFILEVERSION 1,2\nBEGIN\n BLOCK \"StringFileInfo\"\n BEGIN\n"
         "  BLOCK \"000004b0\"\n  BEGIN\n   VALUE \"ProductVersion\", 2\n  END\n END\nEND",
         8, "must be one string"},
        {"1 VERSIONINFO\nFILEVERSION 1\nFOO 3\nBEGIN\nEND", 3, "expected a VERSIONINFO statement"},
        {"/* open comment\n\n", 1, "comment is not closed"},
        {"402 IMAGE\nBEGIN 1 END", 2, "inline resource data"},
        {"70000 BITMAP \"a.bmp\"", 1, "above 65535"},
    };
    for (const Case& c : cases) {
        Script script;
        ScriptError error;
        // Only a substring of the message is compared, so the wording around it can differ.
        EXPECT_FALSE(parseScript(c.text, script, error)) << c.text;
        EXPECT_EQ(error.line, c.line) << c.text << "\n-> " << error.message;
        EXPECT_NE(error.message.find(c.message), std::string::npos)
            << c.text << "\n-> " << error.message;
    }
}

// A parse error must come out on standard error as path:line: error:, with a non-zero exit code
// and no output file left behind.
TEST(Rc2cpp, FailsWithFileAndLineAndWritesNothing) {
    fwup::test::ScratchDir dir;
    const std::string output = dir.file("out.cpp");
    const std::string bad = dir.file("bad.rc");
    fwup::test::writeFileBytes(bad, "STRINGTABLE\nBEGIN\n  403 \"unterminated\nEND\n");
    auto r = fwup::test::runProgram({RC2CPP, "-o", output, bad});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("bad.rc:3: error: "), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(output));

    // A missing file is reported on the line that names it, with where it was looked for.
    const std::string missing = dir.file("missing.rc");
    fwup::test::writeFileBytes(missing, "// pictures\n1 BITMAP \"nowhere.bmp\"\n");
    // The -I folder does not hold the file either, so the message must name it as a place that was
    // searched.
    r = fwup::test::runProgram({RC2CPP, "-I", dir.file("inc"), "-o", output, missing});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("missing.rc:2: error: file \"nowhere.bmp\" not found"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(dir.file("inc")), std::string::npos) << r.err;
}

// The script's own folder wins over the include path, include folders are tried in the order
// given, and a name found nowhere yields an empty path.
TEST(Rc2cpp, FindsFilesInTheScriptFolderBeforeTheIncludePath) {
    fwup::test::ScratchDir dir;
    std::filesystem::create_directories(dir.path() / "script");
    std::filesystem::create_directories(dir.path() / "inc1");
    std::filesystem::create_directories(dir.path() / "inc2");
    fwup::test::writeFileBytes(dir.file("script/both.bin"), "s");
    fwup::test::writeFileBytes(dir.file("inc1/both.bin"), "1");
    fwup::test::writeFileBytes(dir.file("inc1/inc.bin"), "1");
    fwup::test::writeFileBytes(dir.file("inc2/inc.bin"), "2");
    const std::vector<std::filesystem::path> includes = {dir.path() / "inc1", dir.path() / "inc2"};
    EXPECT_EQ(findResourceFile("both.bin", dir.path() / "script", includes),
              dir.path() / "script/both.bin");
    EXPECT_EQ(findResourceFile("inc.bin", dir.path() / "script", includes),
              dir.path() / "inc1/inc.bin");
    EXPECT_EQ(findResourceFile("none.bin", dir.path() / "script", includes),
              std::filesystem::path{});
}

} // namespace
} // namespace fwup::rc2cpp
