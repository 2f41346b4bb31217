#pragma once

// discoverd's files under the device root.
namespace discoverd_files {
constexpr char kPid[] = "/tmp/discoverd.pid";
constexpr char kRecord[] = "/tmp/discoverd_record.txt";
} // namespace discoverd_files
