#pragma once
#include "shm_directory.h"
#include "store_rows.h"

namespace cfgcore {

// The library's module state, private to each process that binds it.

struct State {
    int directoryId = -1;
    tag_ShmMutex* directory = nullptr;
    int segmentId = -1;
    void* segment = nullptr;
    StoreRows store;
    int semId = -1;
    // 1 while the transaction is valid, else its first failure's code (sticky).
    int errorCode = 1;
    // Whether this process took the store lock and has not handed it on.
    bool lockHeld = false;
    char* processSuccess = nullptr;
    char* printMsg = nullptr;
    unsigned version[6] = {};
};

State& state();

// The effective value of a key during a transaction: its staged value when
// pending, else the live value.
inline const char* effectiveValue(const tag_IniElement& row)
{
    return (row.flags & row_flag::kPending) ? row.pending : row.value;
}

// Reads a decimal integer from the start of text (optional "-"; a point or any
// other character ends it), saturating far outside every limit of the table.
long long readDecimal(const char* text);

// The check of the row's value type; 1 for a type outside 1 to 14.
int checkByType(char* value, const tag_SystemConfig* row);

} // namespace cfgcore
