#include "cache_flush.h"

void flushFileCacheWhenLow() {}
