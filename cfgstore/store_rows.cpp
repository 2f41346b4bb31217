/*
 * Finds rows in the shared store and in the built-in default table by section and key name. In the
 * store, findSection follows the links through nextSection and findKey scans the rows directly
 * behind the section; find joins the two. The default table has no links, so its sections are
 * found by a scan that stops at the end row.
 */
#include "store_rows.h"

#include <cstring>

bool rowNameIs(const char* field, size_t fieldSize, const char* name)
{
    // The length test rejects a name as long as the field or longer, which strncmp could match
    // against a field without a NUL.
    return std::strncmp(field, name, fieldSize) == 0 && std::strlen(name) < fieldSize;
}

// size must be at least 1, as size - 1 would wrap at 0. memmove allows text to overlap the field.
void copyField(char* field, size_t size, const char* text)
{
    size_t n = std::strlen(text);
    if (n >= size)
        n = size - 1;
    std::memmove(field, text, n);
    field[n] = '\0';
}

tag_IniElement* StoreRows::nextSection(const tag_IniElement* row) const
{
    int i = indexOf(row);
    int next = row->next;
    // Requiring a larger index each time rules out loops, so the walk ends after at most count
    // rows even with damaged links.
    if (next <= i || next >= count || rows[next].flags == 0)
        return nullptr;
    return &rows[next];
}

tag_IniElement* StoreRows::findSection(const char* section, bool sectionRowsOnly) const
{
    for (tag_IniElement* row = firstSection(); row != nullptr; row = nextSection(row)) {
        if ((!sectionRowsOnly || (row->flags & row_flag::kSection)) && rowNameIs(*row, section))
            return row;
    }
    return nullptr;
}

tag_IniElement* StoreRows::findKey(tag_IniElement* sectionRow, const char* key) const
{
    for (tag_IniElement* row = sectionRow + 1; row < end() && (row->flags & row_flag::kKey); ++row) {
        if (rowNameIs(*row, key))
            return row;
    }
    return nullptr;
}

tag_IniElement* StoreRows::find(const char* section, const char* key) const
{
    tag_IniElement* sectionRow = findSection(section);
    return sectionRow != nullptr ? findKey(sectionRow, key) : nullptr;
}

void StoreRows::clearMarks() const
{
    for (tag_IniElement* row = rows; row != nullptr && row < end() && row->flags != 0; ++row)
        row->flags &= row_flag::kKindBits;
}

const tag_SystemConfig* findDefaultSection(const char* section)
{
    for (const tag_SystemConfig* row = SystemConfig; row->flags != 0; ++row) {
        if ((row->flags & row_flag::kSection) && rowNameIs(row->name, sizeof row->name, section))
            return row;
    }
    return nullptr;
}

bool isPersistentSection(const char* section)
{
    const tag_SystemConfig* row = findDefaultSection(section);
    return row != nullptr && !(row->flags & row_flag::kVolatile);
}

const tag_SystemConfig* findDefault(const char* section, const char* key)
{
    const tag_SystemConfig* sectionRow = findDefaultSection(section);
    if (sectionRow == nullptr)
        return nullptr;
    // No row count is needed: the next section row or the all-zero end row lacks the key bit and
    // stops the scan.
    for (const tag_SystemConfig* row = sectionRow + 1; row->flags & row_flag::kKey; ++row) {
        if (rowNameIs(row->name, sizeof row->name, key))
            return row;
    }
    return nullptr;
}
