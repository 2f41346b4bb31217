/*
 * Decides the path a snapshot is written to, looking only at the text of the given path and never
 * at the disk.
 */
#include "snapshot_name.h"

#include <cctype>
#include <cstdio>

namespace media {

namespace {

// tail must be given in lower case, because only text is lowered.
bool EndsWithNoCase(const std::string& text, const std::string& tail)
{
    if (text.size() < tail.size())
        return false;
    for (size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - tail.size() + i])) != tail[i])
            return false;
    return true;
}

} // namespace

std::string SnapshotFileName(const std::string& savePath, const std::tm& t)
{
    if (savePath.empty())
        return {};
    if (EndsWithNoCase(savePath, ".jpg") || EndsWithNoCase(savePath, ".jpeg"))
        return savePath;
    char name[80];
    // tm counts years from 1900 and months from 0. Numbers are not padded: 5 March 2024, 07:08:09
    // gives 2024_3_5_7_8_9.jpg.
    std::snprintf(name, sizeof name, "%d_%d_%d_%d_%d_%d.jpg", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
    const char last = savePath.back();
    const bool separated = last == '\\' || last == '/';
#ifdef _WIN32
    const char* separator = "\\";
#else
    const char* separator = "/";
#endif
    return savePath + (separated ? "" : separator) + name;
}

} // namespace media
