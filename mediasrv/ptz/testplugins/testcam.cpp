// A PTZ driver plug-in for tests: a camera protocol of seven bytes,
// A5, address, 00, command, data 1, data 2, and the sum of bytes 2 to 6 modulo
// 256. Pan carries the pan speed in data 1, tilt the tilt speed in data 2,
// presets the preset number in data 2.
#include "ptz_protocol.h"

#include <cstring>

namespace {

uint8_t frame[7];

const uint8_t* make(const ptz::tag_PtzCallParam* p, uint8_t command, uint8_t data1, uint8_t data2)
{
    frame[0] = 0xA5;
    frame[1] = p->camera;
    frame[2] = 0x00;
    frame[3] = command;
    frame[4] = data1;
    frame[5] = data2;
    frame[6] = static_cast<uint8_t>(frame[1] + frame[2] + frame[3] + frame[4] + frame[5]);
    return frame;
}

void name(ptz::tag_PtzModelInfo* info, int id, const char* function)
{
    std::strncpy(info->commands[id].function, function, sizeof info->commands[id].function - 1);
}

} // namespace

extern "C" {

void LoadPTZModule() {}
void UnLoadPTZModule() {}

const uint8_t* CamStop(ptz::tag_PtzCallParam* p) { return make(p, 0x00, 0, 0); }
const uint8_t* CamLeft(ptz::tag_PtzCallParam* p) { return make(p, 0x04, uint8_t(p->panSpeed), 0); }
const uint8_t* CamRight(ptz::tag_PtzCallParam* p) { return make(p, 0x02, uint8_t(p->panSpeed), 0); }
const uint8_t* CamUp(ptz::tag_PtzCallParam* p) { return make(p, 0x08, 0, uint8_t(p->tiltSpeed)); }
const uint8_t* CamDown(ptz::tag_PtzCallParam* p) { return make(p, 0x10, 0, uint8_t(p->tiltSpeed)); }
const uint8_t* CamZoomIn(ptz::tag_PtzCallParam* p) { return make(p, 0x20, 0, 0); }
const uint8_t* CamZoomOut(ptz::tag_PtzCallParam* p) { return make(p, 0x40, 0, 0); }
const uint8_t* CamSetPreset(ptz::tag_PtzCallParam* p) { return make(p, 0x03, 0, p->parameter); }
const uint8_t* CamGoPreset(ptz::tag_PtzCallParam* p) { return make(p, 0x07, 0, p->parameter); }
const uint8_t* CamClearPreset(ptz::tag_PtzCallParam* p) { return make(p, 0x05, 0, p->parameter); }

void GetModelInfo(ptz::tag_PtzModelInfo* info)
{
    info->commandLength = sizeof frame;
    std::strcpy(info->modelName, "Test Camera A5");
    for (int id : {10, 13, 16, 20})
        name(info, id, "CamStop");
    name(info, 11, "CamLeft");
    name(info, 12, "CamRight");
    name(info, 14, "CamUp");
    name(info, 15, "CamDown");
    name(info, 21, "CamZoomIn");
    name(info, 22, "CamZoomOut");
    name(info, ptz::kAddPreset, "CamSetPreset");
    name(info, ptz::kGoPreset, "CamGoPreset");
    name(info, ptz::kDeletePreset, "CamClearPreset");
}
}
