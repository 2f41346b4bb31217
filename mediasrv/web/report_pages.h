#pragma once
// Page functions that write a file or the store as a whole into a page: the
// diagnosis report (diagnosis.asp) and the configuration listing (systempara.asp).
#include "webs.h"

// The HTML report built for this request, line by line; nothing when it is missing.
int getDiagnosisTable(int eid, webs_t wp, int argc, char** argv);
// The live configuration in INI form, in the default table's order, every value
// HTML-escaped and every secret left empty.
int getConfigFile(int eid, webs_t wp, int argc, char** argv);

void registerReportPages();
