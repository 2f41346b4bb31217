#pragma once
// The diagnosis report: the device's settings and state summed up, as text
// (getdiagnosis.cgi and the diagnosis mail) and as an HTML fragment
// (diagnosis.asp), both rendered from one list of entries.
#include <functional>
#include <string>
#include <vector>

namespace diagnosis {

// One line of a section: a value under its label, or an empty line (no id).
struct Entry {
    const char* id = nullptr; // the id of the value's span in the HTML form
    std::string label;
    const char* separator = ": ";
    std::string value;
};

struct Section {
    const char* heading;
    std::vector<Entry> entries;
};

using Report = std::vector<Section>;

// A store value by section and key; null when the store has no such key.
using Lookup = std::function<const char*(const char* section, const char* key)>;

// The report from the store's values; networkState is the network port's line
// of the connection status (networkState() below, or the probe's failure).
Report collect(const Lookup& lookup, const std::string& networkState);

// The network port's state from a PHY status word (phy_probe.h): speed,
// duplex, auto-negotiation, link and fibre, or "unknown" when the probe failed.
std::string networkState(int phyWord);
// What the report says when no socket could be opened to probe the port.
constexpr char kNetworkDetectionError[] = "Network Detection Error!!";

std::string renderText(const Report& report);
// Every value HTML-escaped, in a span with its entry's id.
std::string renderHtml(const Report& report);

} // namespace diagnosis

constexpr int kDiagnosisHtml = 1;
constexpr int kDiagnosisText = 2;

// Builds the report from the live store and the device's Ethernet port and
// writes it whole into the file of the mode (diagnosis_files.h). 0, or -1 when
// the file could not be written.
int MakeDiagnosis(int mode);
