#pragma once
// What the page functions share: their arguments, escaped store values and
// the writing of option lists. Every value a page function takes from the
// store or the request goes through htmlText or scriptText before it is
// written, so a stored quote or angle bracket cannot end an attribute, a
// string or a script.
#include "webs.h"

#include <string>
#include <vector>

namespace page {

// The live value, or nullptr when the store has no such key.
const char* stored(const char* section, const char* key);
// The live value, or "" when the key is missing.
std::string storedOr(const char* section, const char* key, const char* fallback = "");

// Text for HTML element content and quoted attribute values.
std::string htmlText(const std::string& text);
// Text for the inside of a quoted script string ('...' or "..."): backslashes
// and quotes escaped, markup characters and control characters as \xNN.
std::string scriptText(const std::string& text);

// The device's local date "yyyy/mm/dd" and time "hh:mm:ss" now.
std::string localDate();
std::string localClock();

// Writes text as it is; websWrite's result.
int write(webs_t wp, const std::string& text);

// Argument helpers: answer the request with 400 "Insufficient args" and
// return -1 when fewer arguments are given.
int oneParameter(webs_t wp, int argc, char** argv, char** first);
int twoParameters(webs_t wp, int argc, char** argv, char** first, char** second);
int threeParameters(webs_t wp, int argc, char** argv, char** first, char** second, char** third);

struct Option {
    std::string value, label;
};

// "<select name=...attributes>", one option per row with "selected" on the
// row whose value equals selected, "</select>". Labels are escaped here.
std::string selectList(const std::string& name, const std::string& attributes, const std::vector<Option>& options,
                       const std::string& selected);
// The values the store accepts for a list key (its value list), as text.
std::vector<std::string> acceptedValues(const char* section, const char* key);
// "checked" when the condition holds.
inline const char* checkedIf(bool on) { return on ? "checked" : ""; }

// Registration by kind.
void registerValueWriters();
void registerOptionLists();
void registerAlarmBlocks();
void registerScriptWriters();
void registerReaders();

} // namespace page
