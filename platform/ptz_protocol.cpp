/*
 * Holds the PTZ command table, finds a row by its request keyword, and checks the model record a
 * plug-in has filled in. Rows are constant and live as long as the program, so the pointers
 * findCommand returns need no release. The record check reads no name beyond its own field, so it
 * can run before the names are used as C strings.
 */
#include "ptz_protocol.h"

#include <cstring>

namespace ptz {

// A new row needs kCommandRows raised with it. Ids have gaps, so a row's position is not its id;
// they stay below kModelCommands, the size of a model's entry array.
const PtzCmdNamePair PtzCmdNameTable[kCommandRows + 1] = {
    {10, "PanStop", "pstop"},
    {11, "PanLeft", "left"},
    {12, "PanRight", "right"},
    {13, "TiltStop", "tstop"},
    {14, "TiltUp", "up"},
    {15, "TiltDown", "down"},
    {16, "Stop", "stop"},
    {20, "ZoomStop", "zstop"},
    {21, "ZoomIn", "zin"},
    {22, "ZoomOut", "zout"},
    {23, "FocusStop", "fstop"},
    {24, "FocusNear", "focusnear"},
    {25, "FocusFar", "focusfar"},
    {26, "FocusAuto", "autofocus"},
    {27, "ZoomSpeed", "zoomspeed"},
    {28, "FocusSpeed", "focusspeed"},
    {30, "UpLeft", "upleft"},
    {31, "UpRight", "upright"},
    {32, "DownLeft", "downleft"},
    {33, "DownRight", "downright"},
    {40, "AddPreset", "addpreset"},
    {41, "GoPreset", "gopreset"},
    {42, "DeletePreset", "clearpreset"},
    {43, "SetHome", "sethome"},
    {44, "GotoHome", "home"},
    {50, "IrisOpen", "irisopen"},
    {51, "IrisClose", "irisclose"},
    {52, "IrisAuto", "autoiris"},
    {53, "IrisStop", "irisstop"},
    {54, "WiperOn", "wiperon"},
    {55, "WiperOff", "wiperoff"},
    {56, "WashOn", "washon"},
    {57, "WashOff", "washoff"},
    {60, "Flip", "flip"},
    {74, "OSDOn", "osdon"},
    {75, "OSDOff", "osdoff"},
    {76, "OSDUp", "osdup"},
    {77, "OSDDown", "osddown"},
    {78, "OSDLeft", "osdleft"},
    {79, "OSDRight", "osdright"},
    {80, "OSDEnter", "osdenter"},
    {81, "OSDStop", "osdstop"},
    {0, "", ""},
};

const PtzCmdNamePair* findCommand(const char* keyword)
{
    for (const PtzCmdNamePair& row : PtzCmdNameTable) {
        // Without the id test an empty keyword would match the end row. The comparison is
        // case-sensitive, hence the lower-case argument.
        if (row.id != 0 && std::strcmp(row.keyword, keyword) == 0)
            return &row;
    }
    return nullptr;
}

namespace {

bool terminated(const char* field, size_t size) { return std::memchr(field, '\0', size) != nullptr; }

} // namespace

std::string modelInfoFault(const tag_PtzModelInfo& info)
{
    // The upper limit is inclusive: 170 bytes make 2 + 3 * 170 = 512 characters, while 171 would
    // make 515.
    if (info.commandLength < 1 || info.commandLength > kMaxCommandBytes)
        return "command length " + std::to_string(info.commandLength) + " out of range";
    if (!terminated(info.modelName, sizeof info.modelName))
        return "model name not terminated";
    // Covers every entry, including ids that have no row in the table. An empty name passes, since
    // its first byte is the terminator.
    for (int id = 0; id < kModelCommands; ++id) {
        const tag_PtzModelEntry& e = info.commands[id];
        if (!terminated(e.function, sizeof e.function) || !terminated(e.followUp, sizeof e.followUp))
            return "function name of command " + std::to_string(id) + " not terminated";
    }
    return "";
}

} // namespace ptz
