// Broken PTZ driver plug-ins for tests, one per BROKEN_KIND: a GetModelInfo
// that crashes, one that never returns, a record whose model name is not
// terminated, and a plug-in without GetModelInfo.
#include "ptz_protocol.h"

#include <cstring>

extern "C" {

void LoadPTZModule() {}
void UnLoadPTZModule() {}

#if BROKEN_KIND != 4
void GetModelInfo(ptz::tag_PtzModelInfo* info)
{
#if BROKEN_KIND == 1
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    (void)info;
#elif BROKEN_KIND == 2
    for (volatile unsigned long n = 0;; n = n + 1) {
    }
    (void)info;
#elif BROKEN_KIND == 3
    info->commandLength = 7;
    std::memset(info->modelName, 'A', sizeof info->modelName);
#endif
}
#endif
}
