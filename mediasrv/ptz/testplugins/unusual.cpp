// PTZ driver plug-ins for tests whose record is whole but unusual, one per
// UNUSUAL_KIND: a model name with a tab (the store refuses it), a model name
// with quotes and markup, and a plug-in that forks when it is loaded, its
// child naming its pid in the link /tmp/plugin_child under the device root and
// lingering for a minute.
#include "ptz_protocol.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

#if UNUSUAL_KIND == 1
constexpr char kModelName[] = "Tab\tCamera";
#elif UNUSUAL_KIND == 2
constexpr char kModelName[] = "Cam \"A\" <b>x</b>";
#else
constexpr char kModelName[] = "Forking Camera";

__attribute__((constructor)) void forkOnLoad()
{
    if (fork() != 0)
        return;
    // The probe may write no file: the pid is the target of a symbolic link.
    const char* root = std::getenv("NUVRA_ROOT");
    std::string path = std::string(root != nullptr ? root : "") + "/tmp/plugin_child";
    symlink(std::to_string(getpid()).c_str(), path.c_str());
    sleep(60);
    _exit(0);
}
#endif

} // namespace

extern "C" {

void LoadPTZModule() {}
void UnLoadPTZModule() {}

void GetModelInfo(ptz::tag_PtzModelInfo* info)
{
    info->commandLength = 7;
    std::strncpy(info->modelName, kModelName, sizeof info->modelName - 1);
}
}
