#pragma once
#include "ini_element.h"
#include "system_config.h"

#include <cstring>

#include <cstddef>
#include <string>

// The row model shared by the store library and its owner: the section walk,
// the key scan and the default lookup. Lookups never leave the rows the segment
// holds, even when a row's link or a name field has been overwritten.
struct StoreRows {
    tag_IniElement* rows = nullptr;
    int count = 0; // rows before the end row

    bool attached() const { return rows != nullptr; }
    tag_IniElement* end() const { return rows + count; }
    int indexOf(const tag_IniElement* row) const { return int(row - rows); }

    // The section chain: row 0, then each row's next link. A link that does not
    // lead forward, or leads past the end row, ends the chain.
    tag_IniElement* firstSection() const { return rows != nullptr && count > 0 && rows[0].flags != 0 ? rows : nullptr; }
    tag_IniElement* nextSection(const tag_IniElement* row) const;

    // Follows the chain from row 0. With sectionRowsOnly, rows without the
    // section bit are passed over. The first row of that name wins.
    tag_IniElement* findSection(const char* section, bool sectionRowsOnly = false) const;
    // The key rows directly after a section row; a row without the key bit ends them.
    tag_IniElement* findKey(tag_IniElement* sectionRow, const char* key) const;
    // Section walk and key scan together; null when either is missing.
    tag_IniElement* find(const char* section, const char* key) const;

    // Keeps only the row-kind bits of every row: drops every pending value and mark.
    void clearMarks() const;
};

// True when the NUL-terminated field equals name (names longer than the field never match).
bool rowNameIs(const char* field, size_t fieldSize, const char* name);
inline bool rowNameIs(const tag_IniElement& row, const char* name)
{
    return rowNameIs(row.name, sizeof row.name, name);
}

// A row's name as text, whatever the field holds.
inline std::string rowName(const tag_IniElement& row)
{
    return std::string(row.name, strnlen(row.name, sizeof row.name));
}

// Copies text into a field of size bytes, cut to size - 1 characters and terminated.
void copyField(char* field, size_t size, const char* text);

// The default table's section row, or null.
const tag_SystemConfig* findDefaultSection(const char* section);
// True when the default table holds the section and keeps it in the INI file:
// a section of settings, not one of the device's volatile flags and states.
bool isPersistentSection(const char* section);
// The default row of the key: scanned in the first section of that name only.
const tag_SystemConfig* findDefault(const char* section, const char* key);
