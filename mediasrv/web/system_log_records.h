#pragma once
// The texts of the system log's records: the older file's, then the current
// file's, each in file order.
#include <string>
#include <vector>

std::vector<std::string> systemLogRecords();
