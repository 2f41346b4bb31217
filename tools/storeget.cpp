// storeget: prints live values of the device's configuration store, one line
// each, for the launcher and for a person at a PC run. Works on the device
// root named by NUVRA_ROOT.
//
//   storeget SECTION/KEY...
// A key the store lacks prints an empty line. Exit status: 0 done, 1 the store
// cannot be bound, 2 a malformed argument.
#include "store_loader.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::pair<std::string, std::string>> keys;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        size_t slash = name.find('/');
        if (slash == 0 || slash == std::string::npos || slash + 1 == name.size()) {
            std::fprintf(stderr, "storeget: %s is not SECTION/KEY\n", argv[i]);
            return 2;
        }
        keys.emplace_back(name.substr(0, slash), name.substr(slash + 1));
    }
    if (keys.empty()) {
        std::fprintf(stderr, "usage: storeget SECTION/KEY...\n");
        return 2;
    }
    StoreBinding store;
    if (!store.bound())
        return 1;
    for (const auto& [section, key] : keys)
        std::printf("%s\n", store.value(section.c_str(), key.c_str()).c_str());
    return 0;
}
