#pragma once
// The PTZ command component: one job turns into bytes on the serial port,
// either a custom command given in hexadecimal or the bytes a driver plug-in
// makes for one of its commands. Jobs run one at a time.
#include "ptz_plugin.h"
#include "ptz_protocol.h"
#include "serial_tool.h"

#include <string>

enum ModuleSelect { kPluginCommand = 0, kCustomModule = 1 };

struct tag_PtzJob {
    std::string customCommand; // hexadecimal bytes, two digits and one separator each
    std::string pluginPath;    // host path of the plug-in
    int moduleSelect = kPluginCommand;
    int camera = 0;
    int commandId = 0; // index into the plug-in's model record
    int panSpeed = 0;
    int tiltSpeed = 0;
    int zoomSpeed = 0;
    int parameter = 0; // a preset number
    int baudRate = 2400;
    int dataBits = 8;
    char parity = 'N';
    int stopBits = 1;
    int interface = kRs232;
};

// The thread body: runs the job (allocated with new) and deletes it.
void* ptz_server_thr(void* job);

// Opens the plug-in, calls LoadPTZModule and GetModelInfo and checks the
// record and the command id: 0; -1 the plug-in does not open; -2 an entry
// point is missing; -3 the record or the command id is unusable.
int ptz_set_defaults(PtzPlugin& plugin, ptz::tag_PtzModelInfo& info, int commandId, const std::string& path);

// Converts "01 02 0A" (two hexadecimal digits and one separator a byte) and
// sends the bytes; false when the text is not such a list or holds more than
// ptz::kMaxCommandBytes bytes (nothing is sent).
bool SendCustomCommand(const std::string& hexText);
// Parses such a text; false when malformed or too long.
bool parseCustomCommand(const std::string& hexText, std::string& bytes);

// Sends bytes through the serial tool with the current line settings; 0 or -1.
int SendComm(const uint8_t* bytes, int count);

// The send string SendComm hands the tool for these bytes; false (and the
// console told why) when the tool would refuse it.
bool sendStringFor(const uint8_t* bytes, int count, std::string& out);
