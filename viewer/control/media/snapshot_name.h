#pragma once
// Where a snapshot goes: a path naming a .jpg file is taken as it stands;
// any other path is a folder, and the picture is named from the local time
// as year_month_day_hour_minute_second.jpg inside it.
#include <ctime>
#include <string>

namespace media {

// Empty when the path is empty (nowhere to save).
std::string SnapshotFileName(const std::string& savePath, const std::tm& localTime);

} // namespace media
