#include "program_support.h"

#include "send_object.h"
#include "sysv_ipc.h"

#include <cstdio>
#include <cstring>

namespace upload {

StopFlags::StopFlags(std::initializer_list<std::pair<const char*, const char*>> keys)
{
    for (const auto& [section, key] : keys) {
        const char* value = liveStoreValue(section, key);
        values_.push_back(value != nullptr ? value : "0");
    }
}

bool StopFlags::raised() const
{
    for (const char* value : values_)
        if (__atomic_load_n(value, __ATOMIC_ACQUIRE) != '0')
            return true;
    return false;
}

void* attachSegment(int key, int size, const char* missing, const char* attachFailed)
{
    int id = OpenShm(key, size);
    if (id < 0) {
        if (missing != nullptr)
            std::printf("%s\n", missing);
        return nullptr;
    }
    void* at = GetShmBuffer(id);
    if (at == reinterpret_cast<void*>(-1)) {
        if (attachFailed != nullptr)
            std::printf("%s\n", attachFailed);
        return nullptr;
    }
    return at;
}

} // namespace upload
