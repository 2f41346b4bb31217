/*
 * Writes two reports into pages being built: the diagnosis file, copied line by line, and the
 * configuration, listed in INI form. The listing walks the SystemConfig table for order and
 * permissions but takes each value from the live store, so a key missing there is reported on the
 * console and left out. Both stop at the first failed write and hand a negative result back to the
 * kit. registerReportPages must run before a page can call them by name.
 */
#include "report_pages.h"

#include "secret_keys.h"

#include "ini_element.h"
#include "system_config.h"

#include "device_root.h"
#include "diagnosis_files.h"
#include "store_loader.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr size_t kMaxReportLine = 1023;

} // namespace

int getDiagnosisTable(int, webs_t wp, int, char**)
{
    std::ifstream report(devicePath(kDiagnosisHtmlFile));
    int written = 0;
    std::string line;
    while (written >= 0 && std::getline(report, line)) {
        // Longer lines are cut to 1023 characters and the remainder is dropped, not carried to the
        // next line.
        if (line.size() > kMaxReportLine)
            line.resize(kMaxReportLine);
        written = websWrite(wp, "%s\n", line.c_str());
    }
    return written;
}

int getConfigFile(int, webs_t wp, int, char**)
{
    std::string section; // the current section, when the live store has it
    int written = 0;
    for (int i = 0; i < kSystemConfigRows && written >= 0; ++i) {
        const tag_SystemConfig& row = SystemConfig[i];
        // A row with no flags marks the end of the table.
        if (row.flags == 0)
            break;
        if (row.flags & row_flag::kVolatile)
            continue;
        if (row.flags & row_flag::kSection) {
            if (store::getIniElement(row.name, "")) {
                section = row.name;
                written = websWrite(wp, "[%s]\n", websEscapeHtml(row.name).c_str());
            } else {
                section.clear(); // its keys are not looked up in the section before
                printf("Section [%s] Not Found in Config File..\n", row.name);
            }
            continue;
        }
        // An empty section means its header was not found, so its keys are skipped without a
        // message each.
        if (!(row.access & row_access::kReadable) || section.empty())
            continue;
        const tag_IniElement* live = store::getConfigValueExist(section.c_str(), row.name);
        if (!live) {
            printf("Section [%s] -->%s  Not Found in Config File..\n", section.c_str(), row.name);
            continue;
        }
        // A secret key is still listed, but with nothing after the equals sign.
        const char* value = isSecretKey(section.c_str(), row.name) ? "" : live->value;
        written = websWrite(wp, "%s=%s\n", websEscapeHtml(row.name).c_str(), websEscapeHtml(value).c_str());
    }
    return written < 0 ? -1 : 1;
}

void registerReportPages()
{
    websAspDefine("getDiagnosisTable", getDiagnosisTable);
    websAspDefine("getConfigFile", getConfigFile);
}
