#include "apply_pass.h"

#include "store_owner.h"

#include <array>
#include <cstring>
#include <string>

namespace hub {
namespace {

constexpr uint8_t kMarks = row_flag::kPending | row_flag::kMarked;
constexpr uint8_t kPendingSection = row_flag::kSection | row_flag::kPending;

int commitSection(uint16_t, tag_IniElement* section, tag_IniElement*)
{
    NothingToDo(section);
    return 1;
}

constexpr std::array<SectionApplier, 256> makeDispatchTable()
{
    std::array<SectionApplier, 256> table{};
    for (auto& applier : table)
        applier = &commitSection;
    return table;
}

constexpr std::array<SectionApplier, 256> kDispatchTable = makeDispatchTable();

template <typename Fn>
void forEachKey(tag_IniElement* section, Fn fn)
{
    for (tag_IniElement* row = section + 1; row < store().end() && (row->flags & row_flag::kKey); ++row)
        fn(row);
}

} // namespace

SectionApplier applierFor(uint8_t group)
{
    return kDispatchTable[group];
}

int DispatchCommand(uint16_t code, tag_IniElement* section, tag_IniElement* key)
{
    return applierFor(uint8_t(code >> 8))(code, section, key);
}

int ProcessLocalSettings(tag_IniElement* section)
{
    std::string sectionName = rowName(*section);
    if (findDefaultSection(sectionName.c_str()) == nullptr)
        return 0;
    for (tag_IniElement* row = section + 1; row < store().end() && (row->flags & row_flag::kKey); ++row) {
        if (!(row->flags & row_flag::kPending))
            continue;
        const tag_SystemConfig* defaults = getDefaultConfig(sectionName.c_str(), rowName(*row).c_str());
        if (defaults != nullptr)
            return DispatchCommand(defaults->commandCode, section, row);
    }
    return 0;
}

void NothingToDo(tag_IniElement* section)
{
    forEachKey(section, [](tag_IniElement* row) {
        if (!(row->flags & row_flag::kPending))
            return;
        if (!(row->flags & row_flag::kMarked))
            ChangeValue(row);
        row->flags &= uint8_t(~kMarks);
    });
    section->flags &= uint8_t(~kMarks);
}

int RunApplyPass()
{
    my_printf("Start Check Config......\n");
    int result = 0;
    const StoreRows& rows = store();
    for (tag_IniElement* section = rows.firstSection(); section != nullptr; section = rows.nextSection(section)) {
        if ((section->flags & kPendingSection) != kPendingSection)
            continue;
        std::string sectionName = rowName(*section);
        // A staged key the default table does not know can never be applied.
        forEachKey(section, [&](tag_IniElement* row) {
            if ((row->flags & row_flag::kPending) && getDefaultConfig(sectionName.c_str(), rowName(*row).c_str()) == nullptr)
                row->flags &= row_flag::kSection | row_flag::kKey;
        });
        int sectionResult = ProcessLocalSettings(section);
        if (result == 0)
            result = sectionResult;
    }
    char* processSuccess = getConfigValue("additional", "processsuccess", nullptr, nullptr);
    if (processSuccess != nullptr)
        std::memcpy(processSuccess, "1", 2);
    SaveIniFileFromMemory();
    my_printf("Process Success!!\n");
    return result;
}

} // namespace hub
