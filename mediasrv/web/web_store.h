#pragma once
// The store values the web server core reads: live values by section and key
// (pointers into the store, flags written in place through them) and the IP
// filter. They come from the bound cfgcore unless a test installs a table.

struct WebStore {
    char* (*getConfigValue)(const char* section, const char* key, int ignored, char* fallback);
    int (*isValidIP)(unsigned addressNetworkOrder);
};

// Installs the functions to use (tests); nullptr members return to the bound store.
void webUseStore(const WebStore& store);
const WebStore& webStore();

// The live value, or fallback when the key does not exist.
const char* webValue(const char* section, const char* key, const char* fallback);
// Pointer to the live value for in-place flag reads and writes; nullptr when absent.
char* webFlag(const char* section, const char* key);
int webIsValidIP(unsigned addressNetworkOrder);
// `system`/`hostname`, "KIVO Server" when the store has no such row.
const char* webHostName();
