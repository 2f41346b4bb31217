// ptzprobe PLUGIN [unload]: opens a PTZ driver plug-in, calls LoadPTZModule and
// GetModelInfo (and UnLoadPTZModule when asked) and writes the model record to
// standard output. The web server runs it under resource limits, so a plug-in
// that crashes or hangs never takes the server with it.
// Exit status: 0 record written, 2 the plug-in does not open, 3 LoadPTZModule,
// 4 GetModelInfo, 5 UnLoadPTZModule missing.
#include "plugin_probe.h"
#include "ptz_plugin.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: ptzprobe PLUGIN [unload]\n");
        return 1;
    }
    PtzPlugin plugin;
    if (!plugin.open(argv[1])) {
        std::fprintf(stderr, "ptzprobe: %s\n", plugin.error().c_str());
        return kProbeExitNoOpen;
    }
    static ptz::tag_PtzModelInfo info;
    std::string missing;
    if (!plugin.queryModel(info, missing))
        return missing == ptz::kLoadEntry ? kProbeExitNoLoad : kProbeExitNoModel;
    if (argc > 2 && std::strcmp(argv[2], "unload") == 0 && !plugin.unload())
        return kProbeExitNoUnload;
    const char* at = reinterpret_cast<const char*>(&info);
    size_t left = sizeof info;
    while (left > 0) {
        ssize_t n = write(STDOUT_FILENO, at, left);
        if (n <= 0)
            return 1;
        at += n;
        left -= size_t(n);
    }
    return 0;
}
