#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fwup::rc2cpp {

// A resource whose content is a file: BITMAP, ICON or a custom type such as IMAGE.
struct FileResource {
    std::string type; // upper case: "BITMAP", "ICON", "IMAGE", ...
    int id = 0;
    std::string fileName; // as written in the script
    int line = 0;
};

// What the product build needs from a resource script. Version values come from the
// StringFileInfo block "000004b0" only, the one the program queries.
struct Script {
    std::map<int, std::string> strings;
    std::map<std::string, std::string, std::less<>> versionValues;
    std::vector<FileResource> files;
};

struct ScriptError {
    int line = 0; // 1-based; 0 when no line applies
    std::string message;
};

// Reads the subset of the resource-script language the product scripts use: STRINGTABLE (C
// escapes and "" for a quote), VERSIONINFO, and file resources (BITMAP, ICON, custom types) with
// numeric ids; // and /* */ comments. Anything else is an error with its line. Returns true on
// success.
bool parseScript(std::string_view text, Script& script, ScriptError& error);

// Finds a file resource the way the resource compiler does: absolute names as they are,
// otherwise the script's own directory first, then the include directories in order. Returns an
// empty path when nothing matches.
std::filesystem::path findResourceFile(std::string_view fileName,
                                       const std::filesystem::path& scriptDir,
                                       const std::vector<std::filesystem::path>& includeDirs);

} // namespace fwup::rc2cpp
