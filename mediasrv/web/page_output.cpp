/*
 * Gathers what page functions need to produce output: live store values, escaping for HTML or
 * script strings, argument checks and select lists. A page function parses its arguments, reads a
 * value, escapes it for the place it will stand in, then passes the finished text to write, which
 * does no escaping itself.
 */
#include "page_output.h"

#include "store_loader.h"
#include "store_view.h"
#include "system_config.h"

#include <cstdio>
#include <ctime>

namespace page {

const char* stored(const char* section, const char* key) { return store_view::liveValue(section, key); }

// The fallback serves only a missing key; a key stored as an empty string gives that empty string.
// The fallback must not be null, since a std::string is built from it.
std::string storedOr(const char* section, const char* key, const char* fallback)
{
    const char* v = stored(section, key);
    return v ? v : fallback;
}

std::string htmlText(const std::string& text) { return websEscapeHtml(text.c_str()); }

std::string scriptText(const std::string& text)
{
    std::string out;
    for (char ch : text) {
        // Compared unsigned, because where char is signed a UTF-8 byte such as 0xC3 would be
        // negative and count as a control character. Bytes from 0x80 up thus pass unchanged, while
        // a'b becomes a\x27b.
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == '\'' || c == '"' || c == '<' || c == '>' || c == '&' || c == 0x7f) {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\x%02x", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out;
}

namespace {

std::string localText(const char* format)
{
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char text[32];
    // strftime returns 0 and leaves the buffer undefined when the text does not fit.
    return strftime(text, sizeof(text), format, &local) ? text : "";
}

} // namespace

std::string localDate() { return localText("%Y/%m/%d"); }
std::string localClock() { return localText("%H:%M:%S"); }

int write(webs_t wp, const std::string& text) { return websWriteBlock(wp, text.data(), static_cast<int>(text.size())); }

namespace {

int insufficient(webs_t wp)
{
    websError(wp, 400, "Insufficient args\n");
    return -1;
}

} // namespace

int oneParameter(webs_t wp, int argc, char** argv, char** first)
{
    return ejArgs(argc, argv, "%s", first) < 1 ? insufficient(wp) : 1;
}

int twoParameters(webs_t wp, int argc, char** argv, char** first, char** second)
{
    return ejArgs(argc, argv, "%s %s", first, second) < 2 ? insufficient(wp) : 2;
}

int threeParameters(webs_t wp, int argc, char** argv, char** first, char** second, char** third)
{
    return ejArgs(argc, argv, "%s %s %s", first, second, third) < 3 ? insufficient(wp) : 3;
}

std::string selectList(const std::string& name, const std::string& attributes, const std::vector<Option>& options,
                       const std::string& selected)
{
    // The attributes go in as ready markup, so values inside them must already be escaped by the
    // caller.
    std::string out = "<select name=\"" + htmlText(name) + "\"" + (attributes.empty() ? "" : " " + attributes) + ">\n";
    for (const Option& o : options) {
        out += "<option value=\"" + htmlText(o.value) + "\" " + (o.value == selected ? "selected" : "") + ">" +
            htmlText(o.label) + "</option>\n";
    }
    return out + "</select>\n";
}

std::vector<std::string> acceptedValues(const char* section, const char* key)
{
    std::vector<std::string> out;
    const tag_SystemConfig* row = store::getSystemConfig ? store::getSystemConfig(section, key) : nullptr;
    if (!row)
        return out;
    // For a list, maximum is the number of entries in valueList; for the numeric types it is the
    // last accepted value, so 1 to 3 gives "1", "2", "3".
    if (row->valueType == value_type::kList && row->valueList) {
        for (int i = 0; i < row->maximum; ++i)
            out.push_back(std::to_string(row->valueList[i]));
    } else if (row->valueType == value_type::kInteger || row->valueType == value_type::kRange) {
        for (int32_t v = row->minimum; v <= row->maximum; ++v)
            out.push_back(std::to_string(v));
    }
    return out;
}

} // namespace page
