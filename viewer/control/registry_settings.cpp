/*
 * Keeps a registry key's strings in a sorted map between Load and Save. Numbers are read from and
 * written to the map alone; the registry changes only when Save writes every entry back. A value
 * directly under the key has an empty subkey part, so its entry starts with a backslash.
 */
#include "registry_settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <vector>

namespace {

constexpr DWORD kMaxName = 8192;

std::string Lower(std::string text)
{
    // The cast to unsigned char matters: tolower is undefined for negative values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

CRegistry::CRegistry(HKEY root, const std::string& path) : root_(root), path_(path) {}

CRegistry::~CRegistry()
{
    // Inside a destructor this runs CRegistry's own Save, even if a derived class overrides it. It
    // also reopens key_, so the key is closed afterwards.
    Save();
    cache_.clear();
    if (key_)
        RegCloseKey(key_);
}

void CRegistry::Reopen()
{
    if (key_)
        RegCloseKey(key_);
    key_ = nullptr;
    RegOpenKeyExA(root_, path_.c_str(), 0, KEY_ALL_ACCESS, &key_);
}

void CRegistry::LoadValues(HKEY key, const std::string& subkey)
{
    std::vector<char> name(kMaxName + 1), data(kMaxName + 1);
    for (DWORD index = 0;; ++index) {
        // The call overwrites both lengths with the sizes found, so they are set again for each
        // value.
        DWORD nameLength = kMaxName, dataLength = kMaxName, type = 0;
        LONG status = RegEnumValueA(key, index, name.data(), &nameLength, nullptr, &type,
                                    reinterpret_cast<BYTE*>(data.data()), &dataLength);
        if (status == ERROR_MORE_DATA)
            continue; // longer than the cache takes
        if (status != ERROR_SUCCESS)
            break;
        if (type != REG_SZ)
            continue;
        // The stored text need not end in a zero.
        std::string text(data.data(), std::min<DWORD>(dataLength, kMaxName));
        // Text is cut at its first zero; without one, find gives npos and all of it stays.
        text = text.substr(0, text.find('\0'));
        // A value "Port" of the key itself is cached as "\port", one of the subkey "video" as
        // "video\port".
        cache_[subkey + "\\" + Lower(std::string(name.data(), nameLength))] = text;
    }
}

void CRegistry::Load()
{
    BeforeLoad();
    HKEY key = nullptr;
    if (RegOpenKeyExA(root_, path_.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        // Save creates the key and reopens it, so nothing is left to read here.
        Save();
        return;
    }
    std::deque<std::string> subkeys;
    std::vector<char> name(kMaxName + 1);
    for (DWORD index = 0;; ++index) {
        DWORD length = kMaxName;
        if (RegEnumKeyExA(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        subkeys.push_back(Lower(std::string(name.data(), length)));
    }
    LoadValues(key, "");
    RegCloseKey(key);
    // Direct subkeys only; deeper ones are not visited.
    for (const std::string& subkey : subkeys) {
        if (RegOpenKeyExA(root_, (path_ + "\\" + subkey).c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
            break;
        LoadValues(key, subkey);
        RegCloseKey(key);
    }
    Reopen();
}

bool CRegistry::Save()
{
    HKEY top = nullptr;
    if (RegCreateKeyExA(root_, path_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &top,
                        nullptr) != ERROR_SUCCESS) {
        error_ = kSaveError;
        return false;
    }
    bool ok = true;
    HKEY current = top;
    std::string currentSubkey;
    // The map is sorted, so the entries of one subkey follow each other and its key is opened once
    // for the whole run.
    for (const auto& entry : cache_) {
        size_t slash = entry.first.find('\\');
        std::string subkey = slash == std::string::npos ? "" : entry.first.substr(0, slash);
        std::string value = slash == std::string::npos ? entry.first : entry.first.substr(slash + 1);
        if (subkey != currentSubkey) {
            // The top key is needed for further subkeys and is closed only at the end.
            if (current != top)
                RegCloseKey(current);
            current = top;
            currentSubkey = subkey;
            if (!subkey.empty() &&
                RegCreateKeyExA(top, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                &current, nullptr) != ERROR_SUCCESS) {
                // Back to the top key, so that the cleanup below does not close a handle that was
                // never opened.
                current = top;
                ok = false;
                break;
            }
        }
        // The size counts the ending zero, as REG_SZ data should.
        RegSetValueExA(current, value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(entry.second.c_str()),
                       static_cast<DWORD>(entry.second.size() + 1));
    }
    if (current != top)
        RegCloseKey(current);
    RegCloseKey(top);
    if (!ok)
        error_ = kSaveError;
    Reopen();
    return ok;
}

// Turns a caller's name into a cache key: "port" becomes "\port", while "video\port" stays unless
// "\video\port" is cached. The case is not changed, so names must be lower case to match loaded
// entries.
std::string CRegistry::Resolve(const std::string& name) const
{
    if (cache_.count(name))
        return name;
    if (cache_.count("\\" + name) || name.find('\\') == std::string::npos)
        return "\\" + name;
    return name;
}

int CRegistry::ReadNumber(const std::string& name)
{
    std::string key = Resolve(name);
    auto found = cache_.find(key);
    if (found == cache_.end()) {
        // The empty entry is written to the registry by the next Save.
        cache_[key] = "";
        return 0;
    }
    // Reading stops at the first character that is no digit: "12px" gives 12, plain text 0.
    return static_cast<int>(std::strtol(found->second.c_str(), nullptr, 10));
}

void CRegistry::WriteNumber(const std::string& name, int value) { cache_[Resolve(name)] = std::to_string(value); }
