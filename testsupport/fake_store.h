#pragma once
// Live store values for tests of code that reads the store through its bound
// entry points (store_loader.h): while a FakeStore lives, store::getConfigValue
// and store::IsValidIP answer from its table; the bindings before it come
// back when it goes. Values stay at one address, rewritable in place like the
// store's rows. One FakeStore at a time.

#include "store_loader.h"

#include <arpa/inet.h>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace testsupport {

class FakeStore {
public:
    static constexpr size_t kValueSize = 128;

    FakeStore() : previousValue_(store::getConfigValue), previousIsValidIP_(store::IsValidIP)
    {
        current() = this;
        store::getConfigValue = &lookup;
        store::IsValidIP = &addressAllowed;
    }
    ~FakeStore()
    {
        store::getConfigValue = previousValue_;
        store::IsValidIP = previousIsValidIP_;
        current() = nullptr;
    }
    FakeStore(const FakeStore&) = delete;
    FakeStore& operator=(const FakeStore&) = delete;

    // Adds the key or rewrites its value in place (cut to kValueSize - 1).
    void set(const std::string& section, const std::string& key, const std::string& value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& slot = values_[section + "/" + key];
        if (!slot)
            slot.reset(new char[kValueSize]());
        std::snprintf(slot.get(), kValueSize, "%s", value.c_str());
    }
    // The value, or "" when the key does not exist.
    std::string get(const std::string& section, const std::string& key)
    {
        char* v = find(section.c_str(), key.c_str());
        return v ? std::string(v) : std::string();
    }
    // The IP filter refuses this address (dotted); every other one passes.
    void refuseAddress(const char* dotted)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        refused_.insert(inet_addr(dotted));
    }

private:
    static FakeStore*& current()
    {
        static FakeStore* store = nullptr;
        return store;
    }
    char* find(const char* section, const char* key)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = values_.find(std::string(section) + "/" + key);
        return it == values_.end() ? nullptr : it->second.get();
    }
    static char* lookup(const char* section, const char* key, int, char* fallback)
    {
        char* v = current() ? current()->find(section, key) : nullptr;
        return v ? v : fallback;
    }
    static int addressAllowed(unsigned addressNetworkOrder)
    {
        FakeStore* self = current();
        if (!self)
            return 0;
        std::lock_guard<std::mutex> lock(self->mutex_);
        return self->refused_.count(addressNetworkOrder) ? 0 : 1;
    }

    char* (*previousValue_)(const char*, const char*, int, char*);
    int (*previousIsValidIP_)(unsigned);
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<char[]>> values_;
    std::set<unsigned> refused_;
};

} // namespace testsupport
