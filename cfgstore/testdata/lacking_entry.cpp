// Every entry point of the store library but setSectionDefault, each doing
// nothing: the loader must refuse it.
#include "cfgcore_entry_points.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

template <typename T>
T none()
{
    return T();
}

#define setSectionDefault absentSetSectionDefault
#define DEFINE_ENTRY(name, ret, args)                                                                                  \
    extern "C" __attribute__((visibility("default"))) ret name args { return none<ret>(); }
CFGCORE_ENTRY_POINTS(DEFINE_ENTRY)
