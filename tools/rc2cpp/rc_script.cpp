/*
 * Reads a limited resource script in two passes: Lexer turns the whole text into tokens, each with
 * the line it starts on, then Parser walks them and fills a Script with the string table, the
 * numbered resources that name a file, and the string values of one version block. Any error
 * throws Failure from deep inside either pass, and parseScript catches it into a ScriptError, so
 * the first error ends the parse. findResourceFile then looks for a named file beside the script
 * or in the include directories.
 */
#include "rc_script.h"

#include "platform/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <system_error>
#include <utility>

namespace fwup::rc2cpp {
namespace {

// The lexer appends exactly one end token as the last token, so the parser can always look ahead
// without running off the vector.
enum class Kind { end, word, number, string, punct };

struct Token {
    Kind kind = Kind::end;
    std::string text; // word, decoded string, or the punctuation character
    // Set only for number tokens; the lexer has already checked that it fits in 32 bits.
    std::uint32_t value = 0;
    int line = 0;
};

// Thrown inside this file only; parseScript turns it into a ScriptError.
struct Failure {
    int line;
    std::string message;
};

// Being noreturn lets callers write a check and carry on without a return; the throw leaves the
// lexer or parser in one step.
[[noreturn]] void fail(int line, std::string message) {
    throw Failure{line, std::move(message)};
}

// ASCII letters and underscore only; digits may follow inside a word but cannot start one, so 9abc
// is read as a number and then fails as malformed.
bool isWordStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// Gives -1 for a non-hex character; number() also uses it for decimal digits by stopping at any
// value not below the base.
int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Shows printable characters other than space in quotes and everything else as a hex code, so a
// tab appears as 0x09. The cast to unsigned char keeps a byte above 0x7F from printing as a
// negative number.
std::string quoted(char c) {
    if (c > ' ' && c < 0x7F) return std::string("'") + c + "'";
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned char>(c));
    return code;
}

// A single pass over the text; line_ counts newlines, and pos_ only moves forward.
class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    std::vector<Token> tokens() {
        std::vector<Token> out;
        // True until the first character on a line that is neither blank nor part of a comment, so
        // a # after a leading comment still counts as being at the start of the line.
        bool lineStart = true;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '\n') {
                ++line_;
                ++pos_;
                lineStart = true;
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
                continue;
            }
            // Stops at the newline without consuming it, so the next iteration counts the line and
            // sets lineStart again.
            if (c == '/' && peek(1) == '/') {
                while (pos_ < text_.size() && text_[pos_] != '\n')
                    ++pos_;
                continue;
            }
            if (c == '/' && peek(1) == '*') {
                skipBlockComment();
                continue;
            }
            // A # anywhere other than the start of a line falls through to the
            // unexpected-character error below instead.
            if (c == '#' && lineStart)
                fail(line_, "preprocessor lines are not supported (write the values out)");
            lineStart = false;
            // Tested before words, otherwise the L of a wide string would be read as a word. A
            // wide string is read like a narrow one and its text kept as bytes.
            if (c == '"' || (c == 'L' && peek(1) == '"')) {
                out.push_back(string());
            } else if (isWordStart(c)) {
                const std::size_t start = pos_;
                while (pos_ < text_.size() && (isWordStart(text_[pos_]) || isDigit(text_[pos_])))
                    ++pos_;
                out.push_back(
                    {Kind::word, std::string(text_.substr(start, pos_ - start)), 0, line_});
            } else if (isDigit(c)) {
                out.push_back(number());
            } else if (c == ',' || c == '{' || c == '}') {
                // Only these three are punctuation; any other character, such as ( or |, stops the
                // whole parse.
                out.push_back({Kind::punct, std::string(1, c), 0, line_});
                ++pos_;
            } else {
                fail(line_, "unexpected character " + quoted(c));
            }
        }
        // The end token carries the last line, so "end of file" messages point at the end of the
        // text.
        out.push_back({Kind::end, {}, 0, line_});
        return out;
    }

private:
    // Returns NUL past the end so callers can look ahead without a bounds check; a real NUL in the
    // text looks the same.
    char peek(std::size_t ahead) const {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }

    // Unclosed comments are reported on startLine, where they opened, not at the end of the text;
    // newlines inside still advance line_.
    void skipBlockComment() {
        const int startLine = line_;
        pos_ += 2;
        while (pos_ + 1 < text_.size() && !(text_[pos_] == '*' && text_[pos_ + 1] == '/')) {
            if (text_[pos_] == '\n') ++line_;
            ++pos_;
        }
        if (pos_ + 1 >= text_.size()) fail(startLine, "comment is not closed");
        pos_ += 2;
    }

    // Decimal or 0x hex; a leading 0 does not mean octal, so 010 is ten. Accumulating in 64 bits
    // catches overflow at the digit that crosses 32 bits, as in the ninth digit of 0x100000000.
    Token number() {
        Token token{Kind::number, {}, 0, line_};
        std::uint64_t value = 0;
        const bool hex = text_[pos_] == '0' && (peek(1) == 'x' || peek(1) == 'X');
        const int base = hex ? 16 : 10;
        if (hex) pos_ += 2;
        const std::size_t digitsStart = pos_;
        while (pos_ < text_.size()) {
            const int digit = hexValue(text_[pos_]);
            if (digit < 0 || digit >= base) break;
            value = value * base + digit;
            if (value > 0xFFFFFFFFu) fail(line_, "number is too large");
            ++pos_;
        }
        // Only a hex number can get here with no digits, since a decimal one starts at a digit.
        if (pos_ == digitsStart) fail(line_, "hexadecimal number without digits");
        // Any run of L, l, U and u suffixes is skipped, in any order or count.
        while (pos_ < text_.size() && (text_[pos_] == 'L' || text_[pos_] == 'l' ||
                                       text_[pos_] == 'U' || text_[pos_] == 'u'))
            ++pos_;
        // Rejects 12ab and 0x1G: the digit loop stopped at a character that still belongs to the
        // same word.
        if (pos_ < text_.size() && (isWordStart(text_[pos_]) || isDigit(text_[pos_])))
            fail(line_, "malformed number");
        token.value = static_cast<std::uint32_t>(value);
        return token;
    }

    // Two quotes in a row stand for one quote, as resource scripts write them; backslash escapes
    // are read as in C.
    Token string() {
        Token token{Kind::string, {}, 0, line_};
        if (text_[pos_] == 'L') ++pos_;
        ++pos_; // opening quote
        for (;;) {
            // Reported on the line where the string opened.
            if (pos_ >= text_.size()) fail(token.line, "string is not closed");
            const char c = text_[pos_];
            // Since a newline always fails here, line_ never needs to advance inside a string.
            if (c == '\n' || c == '\r') fail(line_, "line break inside a string (write \\n)");
            if (c == '"') {
                if (peek(1) == '"') { // "" stands for one quote
                    token.text += '"';
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                return token;
            }
            if (c != '\\') {
                token.text += c;
                ++pos_;
                continue;
            }
            token.text += escape();
        }
    }

    // pos_ is at the backslash; both it and the escape letter are consumed before any digits are
    // read.
    char escape() {
        const char c = peek(1);
        pos_ += 2;
        switch (c) {
        case 'n':
            return '\n';
        case 't':
            return '\t';
        case 'r':
            return '\r';
        case 'a':
            return '\a';
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'v':
            return '\v';
        case '\\':
            return '\\';
        case '"':
            return '"';
        case '\'':
            return '\'';
        case '?':
            return '?';
        // Takes at most two hex digits, so \x414 gives byte 0x41 followed by the character 4.
        case 'x': {
            int value = 0;
            int digits = 0;
            while (digits < 2 && pos_ < text_.size() && hexValue(text_[pos_]) >= 0) {
                value = value * 16 + hexValue(text_[pos_++]);
                ++digits;
            }
            if (digits == 0) fail(line_, "\\x without hexadecimal digits");
            return static_cast<char>(value);
        }
        default:
            // The first octal digit is c itself; up to two more follow. Three digits can reach
            // 0777, so \400 fails while \101 gives 65. \0 yields a NUL, which the string table
            // rejects and version values trim from their end.
            if (c >= '0' && c <= '7') {
                int value = c - '0';
                for (int digits = 1;
                     digits < 3 && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '7';
                     ++digits)
                    value = value * 8 + (text_[pos_++] - '0');
                if (value > 0xFF) fail(line_, "octal escape is larger than one byte");
                return static_cast<char>(value);
            }
            // peek gives NUL when the backslash is the last character of the text, so that case
            // reads as an unclosed string.
            if (c == '\n' || c == '\0') fail(line_, "string is not closed");
            fail(line_, "unknown escape: backslash and " + quoted(c));
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int line_ = 1;
};

// ASCII only. Resource types are stored upper-cased, so icon and ICON count as the same type when
// looking for duplicates.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string describe(const Token& t) {
    switch (t.kind) {
    case Kind::end:
        return "end of file";
    case Kind::word:
        return "'" + t.text + "'";
    case Kind::number:
        return "number " + std::to_string(t.value);
    case Kind::string:
        return "string \"" + t.text + "\"";
    case Kind::punct:
        return "'" + t.text + "'";
    }
    // Reached only for a Kind value outside the enumerators.
    return {};
}

// True only for a word token that equalsIgnoreCase matches against one of words; any other kind of
// token gives false.
bool isWordAmong(const Token& t, std::span<const std::string_view> words) {
    return t.kind == Kind::word && std::any_of(words.begin(), words.end(),
                                               [&](auto w) { return equalsIgnoreCase(t.text, w); });
}

// Memory options of 16-bit Windows; accepted and ignored like the resource compiler does.
constexpr std::string_view memoryOptions[] = {"PRELOAD",  "LOADONCALL",  "FIXED",
                                              "MOVEABLE", "DISCARDABLE", "PURE",
                                              "IMPURE",   "SHARED",      "NONSHARED"};
// Resource types whose body is not a file; this compiler does not read them.
constexpr std::string_view unsupportedTypes[] = {"DIALOG",       "DIALOGEX", "MENU", "MENUEX",
                                                 "ACCELERATORS", "CURSOR",   "FONT", "TOOLBAR",
                                                 "MESSAGETABLE", "DLGINIT"};
// FILEVERSION and PRODUCTVERSION take up to four comma-separated numbers, each flag statement one
// number; both are checked for form only and then dropped.
constexpr std::string_view versionStatements[] = {"FILEVERSION", "PRODUCTVERSION"};
constexpr std::string_view flagStatements[] = {"FILEFLAGSMASK", "FILEFLAGS", "FILEOS", "FILETYPE",
                                               "FILESUBTYPE"};

// index_ never moves past the final end token, so peek and next keep returning it once the tokens
// run out.
class Parser {
public:
    Parser(std::vector<Token> tokens, Script& script)
        : tokens_(std::move(tokens)), script_(script) {}

    // A top-level statement is either STRINGTABLE or a number id starting a resource. A word
    // followed by a word or string is a named resource, which is refused with its own message.
    void run() {
        while (peek().kind != Kind::end) {
            const Token& t = peek();
            if (isWord(t, "STRINGTABLE")) {
                stringTable(next().line);
            } else if (t.kind == Kind::number) {
                numberedResource();
            } else if (t.kind == Kind::word &&
                       (peek(1).kind == Kind::word || peek(1).kind == Kind::string)) {
                fail(t.line, "resource names must be numbers, not '" + t.text + "'");
            } else if (t.kind == Kind::word) {
                fail(t.line, "unsupported statement '" + t.text + "'");
            } else {
                fail(t.line, "unexpected " + describe(t));
            }
        }
    }

private:
    static bool isWord(const Token& t, std::string_view word) {
        return t.kind == Kind::word && equalsIgnoreCase(t.text, word);
    }
    static bool isBegin(const Token& t) {
        return isWord(t, "BEGIN") || (t.kind == Kind::punct && t.text == "{");
    }
    static bool isEnd(const Token& t) {
        return isWord(t, "END") || (t.kind == Kind::punct && t.text == "}");
    }
    static bool isComma(const Token& t) { return t.kind == Kind::punct && t.text == ","; }

    const Token& peek(std::size_t ahead = 0) const {
        return tokens_[std::min(index_ + ahead, tokens_.size() - 1)];
    }
    // Returns a reference into tokens_, which is never changed after construction, so the
    // reference and pointers taken from it stay valid for the whole parse.
    const Token& next() {
        const Token& t = peek();
        if (index_ < tokens_.size() - 1) ++index_;
        return t;
    }
    const Token& expect(Kind kind, const std::string& what) {
        if (peek().kind != kind)
            fail(peek().line, "expected " + what + ", found " + describe(peek()));
        return next();
    }
    void expectBegin(const std::string& after) {
        if (!isBegin(peek()))
            fail(peek().line, "expected BEGIN after " + after + ", found " + describe(peek()));
        next();
    }
    void skipMemoryOptions() {
        while (isWordAmong(peek(), memoryOptions))
            next();
    }
    // Ids are 16-bit: 65535 passes and 65536 fails.
    int resourceId(const Token& t) {
        if (t.value > 0xFFFF)
            fail(t.line, "resource id " + std::to_string(t.value) + " is above 65535");
        return static_cast<int>(t.value);
    }

    // Each entry is an id, an optional comma and one string, until END; a NUL in the text, which
    // can only come from an escape, is refused.
    void stringTable(int tableLine) {
        skipMemoryOptions();
        expectBegin("STRINGTABLE");
        for (;;) {
            const Token& t = peek();
            // Checked before isEnd, so a table that runs to the end of the text is reported on the
            // STRINGTABLE line.
            if (t.kind == Kind::end) fail(tableLine, "STRINGTABLE has no END");
            if (isEnd(t)) {
                next();
                return;
            }
            if (t.kind != Kind::number)
                fail(t.line, "expected a string id or END, found " + describe(t));
            const int id = resourceId(next());
            if (isComma(peek())) next();
            const Token& text = expect(Kind::string, "the text of string " + std::to_string(id));
            if (text.text.find('\0') != std::string::npos)
                fail(text.line, "string " + std::to_string(id) + " holds a NUL character");
            // emplace reports false when the id is already present, which catches a second
            // definition of that id.
            if (!script_.strings.emplace(id, text.text).second)
                fail(t.line, "string " + std::to_string(id) + " is defined twice");
        }
    }

    // An id, a type and a file name: 1 ICON "app.ico" becomes a FileResource with type ICON, id 1
    // and that file name. VERSIONINFO is parsed but not kept as a file resource.
    void numberedResource() {
        const Token& idToken = next();
        const int id = resourceId(idToken);
        // At the end of the tokens this is the end token, which the kind check below reports as
        // end of file.
        const Token& type = next();
        if (isWord(type, "VERSIONINFO")) {
            versionInfo();
            return;
        }
        if (isWordAmong(type, unsupportedTypes))
            fail(type.line, "unsupported resource type " + upper(type.text));
        // A string type is accepted as well, as in 5 "MYDATA" "data.bin".
        if (type.kind != Kind::word && type.kind != Kind::string)
            fail(type.line, "expected a resource type after id " + std::to_string(id) + ", found " +
                                describe(type));
        FileResource resource{upper(type.text), id, {}, type.line};
        skipMemoryOptions();
        if (isBegin(peek()))
            fail(peek().line, "inline resource data is not supported; give a file name");
        resource.fileName = expect(Kind::string, "a file name").text;
        // A linear search; the same id under another type is allowed, and the message names the
        // line of the first definition.
        for (const FileResource& other : script_.files)
            if (other.type == resource.type && other.id == resource.id)
                fail(idToken.line, resource.type + " " + std::to_string(id) +
                                       " is defined twice (first on line " +
                                       std::to_string(other.line) + ")");
        script_.files.push_back(std::move(resource));
    }

    // Fixed statements come before BEGIN. If the tokens run out first, next returns the end token,
    // which fails as not being a statement.
    void versionInfo() {
        while (!isBegin(peek())) {
            const Token& t = next();
            if (isWordAmong(t, versionStatements)) {
                expect(Kind::number, "a version number");
                for (int i = 1; i < 4 && isComma(peek()); ++i) {
                    next();
                    expect(Kind::number, "a version number");
                }
            } else if (isWordAmong(t, flagStatements)) {
                expect(Kind::number, "a number after " + upper(t.text));
            } else {
                fail(t.line, "expected a VERSIONINFO statement or BEGIN, found " + describe(t));
            }
        }
        // Consumes the BEGIN; the outermost block has an empty path.
        next();
        versionBlock({});
    }

    // The body of a block, after its BEGIN, up to and including its END.
    void versionBlock(const std::vector<std::string>& path) {
        // path holds one name per enclosing BLOCK, so at most four nested blocks are accepted.
        if (path.size() > 4) fail(peek().line, "version blocks are nested too deeply");
        // Values are kept only when they sit directly in this block; values anywhere else are
        // checked for form and skipped.
        const bool productStrings = path.size() == 2 &&
                                    equalsIgnoreCase(path[0], "StringFileInfo") &&
                                    equalsIgnoreCase(path[1], "000004b0");
        for (;;) {
            const Token& t = next();
            if (isEnd(t)) return;
            if (isWord(t, "BLOCK")) {
                std::vector<std::string> inner = path;
                inner.push_back(expect(Kind::string, "a block name").text);
                expectBegin("BLOCK \"" + inner.back() + "\"");
                versionBlock(inner);
            } else if (isWord(t, "VALUE")) {
                const Token& key = expect(Kind::string, "a value name");
                std::vector<const Token*> values;
                while (isComma(peek())) {
                    next();
                    // The value tokens are kept by pointer; next never moves the vector, so they
                    // remain valid.
                    const Token& v = next();
                    if (v.kind != Kind::string && v.kind != Kind::number)
                        fail(v.line, "expected a string or number value, found " + describe(v));
                    values.push_back(&v);
                }
                if (!productStrings) continue;
                // Inside the kept block a list such as VALUE "FileVersion", 2, 0 is an error, not
                // just a skipped value.
                if (values.size() != 1 || values[0]->kind != Kind::string)
                    fail(key.line, "value \"" + key.text + "\" must be one string");
                std::string text = values[0]->text;
                // "2.0.13.0\0" is a common way to write the terminator; it is not part of the
                // value.
                while (!text.empty() && text.back() == '\0')
                    text.pop_back();
                if (!script_.versionValues.emplace(key.text, std::move(text)).second)
                    fail(key.line, "value \"" + key.text + "\" is defined twice");
            } else if (t.kind == Kind::end) {
                fail(t.line, "VERSIONINFO has no END");
            } else {
                fail(t.line, "expected BLOCK, VALUE or END, found " + describe(t));
            }
        }
    }

    std::vector<Token> tokens_;
    std::size_t index_ = 0;
    Script& script_;
};

} // namespace

// script is cleared first; on false it holds whatever was parsed before the first error, and error
// is written only on failure.
bool parseScript(std::string_view text, Script& script, ScriptError& error) {
    script = {};
    try {
        // All tokens are made before parsing starts, so a bad character late in the text is
        // reported even when an earlier line has a grammar error.
        Parser(Lexer(text).tokens(), script).run();
        return true;
    } catch (const Failure& failure) {
        error = {failure.line, failure.message};
        return false;
    }
}

// An absolute name is only checked for existence. A relative one is tried in the script's
// directory, then in each include directory in order, and the first regular file found wins; an
// empty path means none was found. The error_code overload makes filesystem errors count as not
// found instead of throwing.
std::filesystem::path findResourceFile(std::string_view fileName,
                                       const std::filesystem::path& scriptDir,
                                       const std::vector<std::filesystem::path>& includeDirs) {
    const std::filesystem::path name(fileName);
    std::error_code ec;
    if (name.is_absolute())
        return std::filesystem::is_regular_file(name, ec) ? name : std::filesystem::path{};
    // The script's own directory comes first, so a file beside the script is preferred to one with
    // the same name in an include directory.
    std::vector<std::filesystem::path> dirs{scriptDir};
    dirs.insert(dirs.end(), includeDirs.begin(), includeDirs.end());
    for (const auto& dir : dirs) {
        const std::filesystem::path candidate = dir / name;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return {};
}

} // namespace fwup::rc2cpp
