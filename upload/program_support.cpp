/*
 * Keeps pointers to live settings, so that each call of raised sees their current values, and
 * attaches shared memory by key with a message that depends on the failure.
 */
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
    // Only the first character is compared: "1" raises the flag, "01" does not.
    for (const char* value : values_)
        if (__atomic_load_n(value, __ATOMIC_ACQUIRE) != '0')
            return true;
    return false;
}

void* attachSegment(int key, int size, const char* missing, const char* attachFailed)
{
    auto segment = AttachShm<void>(key, size);
    const char* why = segment.failure == ShmFailure::kMissing ? missing : attachFailed;
    if (!segment && why != nullptr)
        std::printf("%s\n", why);
    return segment.address;
}

} // namespace upload
