#pragma once
#include <string>

// The name the kernel gives partition /dev/mtdN in /proc/mtd (lines such as
// `mtd3: 00200000 00010000 "userdisk"`); "" when it has none or the table
// cannot be read.
std::string mtdPartitionName(int mtdNumber);
