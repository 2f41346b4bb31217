// Attaching the store and the read entry points of cfgcore.
#include "cfgcore_exports.h"
#include "cfgcore_internal.h"

#include "sysv_ipc.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace cfgcore {

// The state is built on the first call and then shared by the entry points below.
State& state()
{
    static State s;
    return s;
}

// Reads an optional "-" and the digits after it, stopping at the first other character: "12ab"
// gives 12, and "" or "-" gives 0.
long long readDecimal(const char* text)
{
    constexpr long long kSaturation = 1000000000000LL;
    bool negative = *text == '-';
    if (negative)
        ++text;
    long long n = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        // Once n reaches the limit, further digits are skipped without being added. The largest
        // result is therefore 9999999999999, far from overflow.
        if (n < kSaturation)
            n = n * 10 + (*text - '0');
    }
    return negative ? -n : n;
}

} // namespace cfgcore

using cfgcore::state;

namespace {
constexpr int kAttachSettleUs = 10000;
} // namespace

// The directory must be attached first, because its slot 0 holds the size needed to open the
// configuration segment. Returns 1 on success and -1 to -4 for the step that failed; the later
// failures go through endConfigShareMemory, so no half-attached state remains.
int initConfigShareMemory(void)
{
    auto& s = state();
    // A repeated call drops the earlier attachment first, so it is not leaked.
    if (s.directory != nullptr)
        endConfigShareMemory();
    auto directory = AttachShm<tag_ShmMutex>(ipc::kShmDirectoryKey, ipc::kShmDirectorySize);
    s.directoryId = directory.id;
    if (directory.failure == ShmFailure::kMissing) {
        std::printf("Failed : initConfigShareMemory shmget error 1\r\n");
        return -1;
    }
    if (!directory) {
        std::printf("Failed : initConfigShareMemory shmat error 2\r\n");
        return -2;
    }
    s.directory = directory.address;
    uint32_t size = s.directory[shm_slot::kConfigStore].size;
    s.segmentId = OpenShm(ipc::kConfigStoreKey, int(size));
    // sizeFor(0) is 4 + 80 * 236 = 18884 bytes, the built-in rows and the end row. The check also
    // keeps the subtraction of kRowsOffset below from wrapping.
    if (s.segmentId < 0 || size < config_segment::sizeFor(0)) {
        std::printf("Failed : initConfigShareMemory shmget error 3\r\n");
        endConfigShareMemory();
        return -3;
    }
    void* segment = AttachShmById<void>(s.segmentId).address;
    if (segment == nullptr) {
        std::printf("Failed : initConfigShareMemory shmat error 4\r\n");
        endConfigShareMemory();
        return -4;
    }
    s.segment = segment;
    // The row count comes from the segment; never trust it beyond the size.
    int fits = int((size - config_segment::kRowsOffset) / sizeof(tag_IniElement)) - 1;
    int count = *config_segment::rowCount(segment);
    s.store.rows = config_segment::rows(segment);
    // The smallest accepted size, 18884, gives (18884 - 4) / 236 - 1 = 79 rows, one place being
    // kept for the end row. A stored count of 500 would then be cut to 79, and a negative one
    // becomes 0.
    s.store.count = count < 0 ? 0 : (count > fits ? fits : count);
    usleep(kAttachSettleUs);
    s.semId = OpenSem(ipc::kStoreSemKey, 2);
    return 1;
}

// The result speaks for the configuration segment only; it is -1 when none was attached.
int endConfigShareMemory(void)
{
    auto& s = state();
    if (s.directory != nullptr)
        RemoveShm(s.directory);
    int result = s.segment != nullptr ? RemoveShm(s.segment) : -1;
    // Replacing the whole state also drops the pointers into the segment, among them the printMsg
    // cached by my_printf.
    s = cfgcore::State{};
    return result;
}

tag_IniElement* getConfigShareMemory(void) { return state().store.rows; }

// The result points into the shared row, not to a copy, so it shows later changes and must not be
// used after endConfigShareMemory. Without an attached store the lookup finds nothing and fallback
// is returned.
char* getConfigValue(const char* section, const char* key, int, char* fallback)
{
    if (section == nullptr || key == nullptr)
        return fallback;
    tag_IniElement* row = state().store.find(section, key);
    return row != nullptr ? row->value : fallback;
}

// buffer receives a terminated copy, cut to size - 1 characters, or "" when there is no value. The
// return value is still the live pointer or fallback, not buffer.
char* getConfigValue1(const char* section, const char* key, char* buffer, int size, const char* fallback)
{
    char* value = getConfigValue(section, key, 0, const_cast<char*>(fallback));
    if (buffer != nullptr && size > 0)
        copyField(buffer, size_t(size), value != nullptr ? value : "");
    return value;
}

tag_IniElement* getConfigValueExist(const char* section, const char* key)
{
    if (section == nullptr || key == nullptr)
        return nullptr;
    return state().store.find(section, key);
}

// A null or empty key asks for the section row itself. Unlike getConfigValueExist, this walk
// accepts only rows with the section bit.
tag_IniElement* getIniElement(const char* section, const char* key)
{
    if (section == nullptr)
        return nullptr;
    const StoreRows& store = state().store;
    tag_IniElement* sectionRow = store.findSection(section, true);
    if (sectionRow == nullptr || key == nullptr || key[0] == '\0')
        return sectionRow;
    return store.findKey(sectionRow, key);
}

const tag_SystemConfig* getSystemConfig(const char* section, const char* key)
{
    if (section == nullptr || key == nullptr)
        return nullptr;
    return findDefault(section, key);
}

int getIniElementMaxValue(const char* section, const char* key)
{
    const tag_SystemConfig* row = getSystemConfig(section, key);
    if (row == nullptr)
        return -1;
    switch (row->valueType) {
    case value_type::kString:
        return row->maximum;
    case value_type::kIP:
    case value_type::kNetmask:
        return 15;
    case value_type::kPort:
    case value_type::kTimeHM:
        return 5;
    case value_type::kDate:
        return 10;
    case value_type::kTime:
        return 8;
    default:
        return 0;
    }
}

void my_printf(const char* format, ...)
{
    auto& s = state();
    // The pointer is cached once found, but the character behind it is read on each call, so a
    // change of the live value takes effect at once. Until the key is found, every call searches
    // again.
    if (s.printMsg == nullptr)
        s.printMsg = getConfigValue("extraflag", "printmsg", 0, nullptr);
    if (s.printMsg == nullptr || s.printMsg[0] != '1')
        return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}
