/*
 * Prefixes device paths with a root read from the environment on each call: with root /srv/dev//,
 * /inilog becomes /srv/dev/inilog, while root / changes nothing.
 */
#include "device_root.h"

#include <cstdlib>

std::string deviceRoot()
{
    const char* root = std::getenv("NUVRA_ROOT");
    if (root == nullptr || root[0] == '\0')
        return "/";
    std::string r(root);
    while (r.size() > 1 && r.back() == '/')
        r.pop_back();
    return r;
}

std::string devicePath(const std::string& absolutePath)
{
    std::string root = deviceRoot();
    if (root == "/")
        return absolutePath;
    if (absolutePath.empty() || absolutePath[0] != '/')
        return root + "/" + absolutePath;
    return root + absolutePath;
}
