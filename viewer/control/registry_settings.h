#pragma once
// The viewer's client settings under one registry key (HKEY_CURRENT_USER
// "Software\Nuvra" here): every string value of the key and of its direct
// subkeys cached by "subkey\value" (lower case), read and written as
// numbers, written back by Save and by the destructor.
#include <windows.h>

#include <map>
#include <string>

class CRegistry {
public:
    static constexpr const char* kSaveError = "Error! Cannot create registry key!";

    CRegistry(HKEY root, const std::string& path);
    virtual ~CRegistry();
    CRegistry(const CRegistry&) = delete;
    CRegistry& operator=(const CRegistry&) = delete;

    // Fills the cache; a missing key is created (empty) by Save.
    virtual void Load();
    // Writes the cache back; false (the reason in Error()) when a key cannot be made.
    virtual bool Save();

    // The cached text's decimal value; 0 (and an empty entry) when it is not cached.
    int ReadNumber(const std::string& name);
    void WriteNumber(const std::string& name, int value);
    const std::string& Error() const { return error_; }

protected:
    // Called first by Load.
    virtual void BeforeLoad() {}

private:
    std::string Resolve(const std::string& name) const;
    void LoadValues(HKEY key, const std::string& subkey);
    void Reopen();

    HKEY root_;
    std::string path_;
    HKEY key_ = nullptr;
    std::map<std::string, std::string> cache_;
    std::string error_;
};
