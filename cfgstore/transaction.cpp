// Write transactions: the store lock, staging, commit and abort.
#include "cfgcore_exports.h"
#include "cfgcore_internal.h"
#include "store_errors.h"

#include "commit_wait.h"
#include "sysv_ipc.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/sem.h>

using namespace store_error;
using cfgcore::state;

namespace {

constexpr int kStoreLock = 0;
constexpr int kCommitSignal = 1;
constexpr int kLockTimeoutMs = 500;
constexpr int kMinPortDistance = 2;
// ctlhub takes a commit as soon as its loop turns; one untaken after this is
// never applied.
constexpr int kCommitTakeMs = 3000;
constexpr int kApplyLimitMs = 30000;

int releaseLock()
{
    auto& s = state();
    s.lockHeld = false;
    return V_Sem_handover(s.semId, kStoreLock);
}

// Ends the transaction with a failure: nothing it staged survives.
int fail(int code)
{
    auto& s = state();
    s.store.clearMarks();
    s.errorCode = code;
    return code;
}

// Keeps the section's pending bit only while one of its keys is staged or marked.
void refreshSectionMark(tag_IniElement* sectionRow)
{
    const StoreRows& store = state().store;
    for (tag_IniElement* row = sectionRow + 1; row < store.end() && (row->flags & row_flag::kKey); ++row) {
        if (row->flags & (row_flag::kPending | row_flag::kMarked))
            return;
    }
    sectionRow->flags &= uint8_t(~row_flag::kPending);
}

// The staged value of a key when pending, else its live value; -1 when missing.
long long effectiveNumber(const char* section, const char* key)
{
    const tag_IniElement* row = state().store.find(section, key);
    return row != nullptr ? cfgcore::readDecimal(cfgcore::effectiveValue(*row)) : -1;
}

} // namespace

int P(int set, int n) { return P_Sem(set, n); }

int V(int set, int n) { return V_Sem(set, n); }

int WaitZero(int set, int n)
{
    sembuf op{static_cast<unsigned short>(n), 0, 0};
    return semop(set, &op, 1);
}

int P_timed(int set, int n, double seconds) { return P_Sem_timed(set, n, int(std::lround(seconds * 1000))); }

int lockConfigSetting(void)
{
    auto& s = state();
    s.errorCode = kValid;
    if (s.semId < 0 || P_Sem_handover_timed(s.semId, kStoreLock, kLockTimeoutMs) != 0)
        return 1;
    s.lockHeld = true;
    return 0;
}

int setConfigValue(const char* section, const char* key, const char* value, int mode)
{
    auto& s = state();
    if (!s.lockHeld) // staging without the lock would write into another writer's transaction
        return kCommitAfterError;
    if (s.errorCode <= 0)
        return s.errorCode;
    if (section == nullptr || key == nullptr || value == nullptr)
        return fail(kItemNotExist);
    if (strnlen(value, kIniValueMax + 1) > kIniValueMax)
        return fail(kStringLength);
    tag_IniElement* sectionRow = s.store.findSection(section);
    tag_IniElement* keyRow = sectionRow != nullptr ? s.store.findKey(sectionRow, key) : nullptr;
    if (keyRow == nullptr)
        return fail(kItemNotExist);

    if (std::strncmp(value, keyRow->value, sizeof keyRow->value) == 0) {
        // Back to the live value: withdraw what this transaction staged for the key.
        if (keyRow->flags & row_flag::kPending) {
            keyRow->flags &= uint8_t(~row_flag::kPending);
            keyRow->pending[0] = '\0';
            refreshSectionMark(sectionRow);
        }
        return s.errorCode;
    }
    const tag_SystemConfig* defaultRow = findDefault(section, key);
    if (defaultRow == nullptr)
        return fail(kItemNotExist);
    if (!(defaultRow->access & row_access::kWritable) && mode != 2)
        return s.errorCode; // read-only keys are skipped without an error

    char trimmed[kIniValueMax + 1]; // the caller's buffer is never changed
    copyField(trimmed, sizeof trimmed, value);
    int result = CheckValueValid(sectionRow, keyRow, trimmed);
    if (result <= 0)
        return fail(result);
    s.errorCode = result;
    bool staged = false;
    if (mode == 0 || mode == 2) {
        copyField(keyRow->pending, sizeof keyRow->pending, trimmed);
        keyRow->flags |= row_flag::kPending;
        staged = true;
    } else if (mode == 1) {
        keyRow->flags |= row_flag::kMarked;
        staged = true;
    }
    if (staged)
        sectionRow->flags |= row_flag::kPending;
    return s.errorCode;
}

int startProcess(void)
{
    auto& s = state();
    if (!s.lockHeld)
        return kCommitAfterError;
    if (s.errorCode <= 0) {
        releaseLock();
        return kCommitAfterError;
    }
    long long video = effectiveNumber("multicast", "videoport");
    long long audio = effectiveNumber("multicast", "audioport");
    if (video >= 0 && audio >= 0 && std::llabs(video - audio) < kMinPortDistance) {
        s.store.clearMarks();
        releaseLock();
        return kMulticastPortsClose;
    }
    // The lock passes to ctlhub, which releases it after applying.
    s.lockHeld = false;
    V_Sem_handover(s.semId, kCommitSignal);
    return 1;
}

int resetConfigLock(void)
{
    auto& s = state();
    if (!s.lockHeld) // releasing a lock this process does not hold would admit two writers
        return -1;
    s.store.clearMarks();
    return releaseLock();
}

int setSectionDefault(const char* section)
{
    auto& s = state();
    if (s.processSuccess == nullptr)
        s.processSuccess = getConfigValue("additional", "processsuccess", 0, nullptr);
    if (s.processSuccess != nullptr)
        copyField(s.processSuccess, sizeof(tag_IniElement::value), "0");
    const tag_SystemConfig* sectionRow = section != nullptr ? findDefaultSection(section) : nullptr;
    if (sectionRow == nullptr)
        return 0;
    if (lockConfigSetting() != 0)
        return 0;
    int last = kValid;
    for (const tag_SystemConfig* row = sectionRow + 1; row->flags & row_flag::kKey; ++row)
        last = setConfigValue(section, row->name, row->defaultValue, 2);
    int committed = startProcess();
    // Only a commit wakes ctlhub; waiting after a refused one would never end.
    if (committed == 1 && last > 0 && s.processSuccess != nullptr) {
        CommitOutcome outcome = waitForCommit(s.semId, s.processSuccess, {kCommitTakeMs, kApplyLimitMs},
                                              [] { state().store.clearMarks(); });
        if (outcome != CommitOutcome::Applied)
            return 0;
    }
    return committed == 1 ? committed : 0;
}

int ChangeValue(tag_IniElement* row)
{
    if (!(row->flags & row_flag::kPending))
        return 1;
    copyField(row->value, sizeof row->value, row->pending);
    row->flags &= row_flag::kSection | row_flag::kKey | row_flag::kVolatile;
    return -1;
}
