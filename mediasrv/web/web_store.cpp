/*
 * Gives the web server its settings through a replaceable pair of functions. Installing a pair
 * only records it; each read goes through webStore, which fills every empty member from the bound
 * store, so a change takes effect at the next read.
 */
#include "web_store.h"

#include "store_loader.h"

namespace {
WebStore installed{nullptr, nullptr};
WebStore current{nullptr, nullptr};
} // namespace

void webUseStore(const WebStore& store) { installed = store; }

const WebStore& webStore() {
    current.getConfigValue = installed.getConfigValue ? installed.getConfigValue : store::getConfigValue;
    current.isValidIP = installed.isValidIP ? installed.isValidIP : store::IsValidIP;
    return current;
}

const char* webValue(const char* section, const char* key, const char* fallback) {
    const WebStore& s = webStore();
    if (!s.getConfigValue) return fallback;
    // The cast only satisfies the signature; the fallback may be a string literal, so nothing may
    // write through it.
    const char* v = s.getConfigValue(section, key, 0, const_cast<char*>(fallback));
    return v ? v : fallback;
}

char* webFlag(const char* section, const char* key) {
    const WebStore& s = webStore();
    return s.getConfigValue ? s.getConfigValue(section, key, 0, nullptr) : nullptr;
}

int webIsValidIP(unsigned addressNetworkOrder) {
    const WebStore& s = webStore();
    return s.isValidIP ? s.isValidIP(addressNetworkOrder) : 0;
}

const char* webHostName() { return webValue("system", "hostname", "KIVO Server"); }
