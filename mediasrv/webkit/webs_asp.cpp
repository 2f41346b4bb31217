// ASP templates: text outside <% %> is sent as it stands; inside, a sequence of
// calls `name(arg, ...);` whose arguments are string or number literals runs the
// page functions registered by name (`write` is built in).
#include "webs_internal.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// Turns a template file into reply bytes. websAspRequest sends the text between script blocks as
// it stands and gives each block to a ScriptParser of its own, which looks up each called name in
// the table filled by websAspDefine and runs it at once, so output appears in page order. A page
// function may finish the request, so both the block loop and the statement loop test for that
// state before they go on. ejArgs turns a page function's argument strings into typed variables.
constexpr size_t kMaxPageBytes = 1 << 20;

std::map<std::string, WebsAspProc>& aspFunctions()
{
    static std::map<std::string, WebsAspProc> functions;
    return functions;
}

// Parses and runs in one pass: i_ only moves forward, and a statement is called as soon as it is
// complete. Statements before a syntax error have therefore already written their output.
class ScriptParser {
public:
    explicit ScriptParser(const std::string& text) : s_(text) {}

    // Runs every statement; false with error set on a syntax error or unknown call.
    bool run(webs_t wp, std::string& error)
    {
        skipSpace();
        // Only the first eight characters are compared, and the whole block is then passed over.
        // An empty block is fine here, since compare accepts a position equal to the size.
        if (s_.compare(i_, 8, "language") == 0)
            return true; // <% language=javascript %>
        // Blanks are skipped before the end test; otherwise trailing blanks would be taken for a
        // statement without a name.
        while (skipSpace(), i_ < s_.size()) {
            std::string name = identifier();
            if (name.empty())
                return fail(error, "syntax error");
            skipSpace();
            if (!take('('))
                return fail(error, "'(' expected after " + name);
            std::vector<std::string> args;
            skipSpace();
            // The empty list is settled before the loop, because inside it a literal must follow
            // each comma: f() is accepted, f(1,) is not.
            if (!take(')')) {
                for (;;) {
                    std::string arg;
                    skipSpace();
                    if (!literal(arg))
                        return fail(error, "bad argument to " + name);
                    args.push_back(arg);
                    skipSpace();
                    if (take(')'))
                        break;
                    if (!take(','))
                        return fail(error, "',' expected in call of " + name);
                }
            }
            skipSpace();
            // The semicolon is optional, which the write(...) text built for <%= relies on.
            take(';');
            if (!call(wp, name, args, error))
                return false;
            if (wp->state == WebsState::Finished)
                return true;
        }
        return true;
    }

private:
    bool fail(std::string& error, const std::string& why)
    {
        error = why;
        return false;
    }
    void skipSpace()
    {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_])))
            ++i_;
    }
    bool take(char c)
    {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    std::string identifier()
    {
        size_t start = i_;
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_'))
            ++i_;
        return s_.substr(start, i_ - start);
    }
    // Reads one argument as text. Numbers stay text too: -12 gives "-12", while a lone minus sign
    // is refused. In a string, a backslash before anything but n, t or r yields that character
    // itself, so \" puts a quote in the value. A missing end quote makes the final take fail.
    bool literal(std::string& out)
    {
        if (i_ >= s_.size())
            return false;
        char q = s_[i_];
        if (q == '"' || q == '\'') {
            ++i_;
            while (i_ < s_.size() && s_[i_] != q) {
                char c = s_[i_++];
                if (c == '\\' && i_ < s_.size()) {
                    c = s_[i_++];
                    if (c == 'n')
                        c = '\n';
                    else if (c == 't')
                        c = '\t';
                    else if (c == 'r')
                        c = '\r';
                }
                out += c;
            }
            return take(q);
        }
        size_t start = i_;
        if (s_[i_] == '-')
            ++i_;
        while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_])))
            ++i_;
        out = s_.substr(start, i_ - start);
        return !out.empty() && out != "-";
    }
    static bool call(webs_t wp, const std::string& name, std::vector<std::string>& args, std::string& error)
    {
        if (name == "write") {
            // Arguments go out unescaped and with nothing between them: write("a", "b") sends ab.
            for (const std::string& a : args)
                websWriteRaw(wp, a.data(), a.size());
            return true;
        }
        auto it = aspFunctions().find(name);
        if (it == aspFunctions().end()) {
            error = "undefined procedure " + name;
            return false;
        }
        // The pointers lead into args, so a page function may change its arguments but must not
        // keep them after it returns. The closing null is not counted in argc.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        it->second(0, wp, static_cast<int>(args.size()), argv.data());
        return true;
    }

    // A reference, so the block's text must outlive the parser.
    const std::string& s_;
    size_t i_ = 0;
};

} // namespace

int websAspDefine(const char* name, WebsAspProc proc)
{
    aspFunctions()[name] = proc;
    return 0;
}

// Stops at the end of the format or of the arguments, leaving the remaining targets untouched.
// With "%s %d" and one argument it returns 1 and the int keeps its value, so callers should
// compare the count.
int ejArgs(int argc, char** argv, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int assigned = 0;
    for (const char* f = fmt; *f && assigned < argc; ++f) {
        if (*f != '%')
            continue;
        ++f;
        if (*f == 's') {
            *va_arg(ap, char**) = argv[assigned++];
        } else if (*f == 'd') {
            *va_arg(ap, int*) = atoi(argv[assigned++]);
        } else {
            break;
        }
    }
    va_end(ap);
    return assigned;
}

int websAspRequest(webs_t wp, const char* filePath)
{
    std::ifstream in(filePath, std::ios::binary);
    if (!in)
        return -1;
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string page = ss.str();
    if (page.size() > kMaxPageBytes)
        page.resize(kMaxPageBytes);
    size_t pos = 0;
    while (pos < page.size() && wp->state != WebsState::Finished) {
        size_t open = page.find("<%", pos);
        // For "Hi <% f(); %>!" open is 3 and close is 11: "Hi " is sent, " f(); " is run, and the
        // next pass starts at 13 with "!".
        size_t textEnd = open == std::string::npos ? page.size() : open;
        if (textEnd > pos && websWriteRaw(wp, page.data() + pos, textEnd - pos) < 0)
            return -1;
        if (open == std::string::npos)
            break;
        size_t close = page.find("%>", open + 2);
        if (close == std::string::npos)
            close = page.size();
        std::string script = page.substr(open + 2, close - open - 2);
        // <%= "x" %> becomes write( "x" ), so only literals separated by commas may follow the
        // equals sign, without a semicolon.
        if (!script.empty() && script[0] == '=')
            script = "write(" + script.substr(1) + ")";
        std::string error;
        if (!ScriptParser(script).run(wp, error)) {
            std::string text = "ASP Error: " + websEscapeHtml(error.c_str());
            websWriteRaw(wp, text.data(), text.size());
            return -1;
        }
        pos = close + 2;
    }
    return 0;
}
