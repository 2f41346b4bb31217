#pragma once
// The PTZ, preset, driver and schedule forms and the PTZ page function.
#include "webs.h"

#include <string>

// Registers the forms below and getPTZModuleInfo with the kit.
void webRegisterPtzForms();

void web_SetPTZCtrl(webs_t wp, char* path, char* query);
void web_setPreset(webs_t wp, char* path, char* query);
void web_setPtzCustomCmd(webs_t wp, char* path, char* query);
void web_senddata(webs_t wp, char* path, char* query);
void web_getPTZFuncList(webs_t wp, char* path, char* query);
void web_removePTZDriver(webs_t wp, char* path, char* query);
void UploadPTZDriver(webs_t wp, char* path, char* query);
void web_getScheduleTime(webs_t wp, char* path, char* query);
void web_showSchedule(webs_t wp, char* path, char* query);
int getPTZModuleInfo(int eid, webs_t wp, int argc, char** argv);

// Sends one message on queue 1400 without waiting: kind 1 a 28-byte command
// record, kind 2 a text. 0, or -1 (counted and printed) when it could not go.
int WebSendMsg(int kind, const void* data);

// The selected driver slot (`serial`/`ptzdriver`) and a slot's plug-in path
// (`camctrl`/`drvfileNN`, empty for slot 1).
int selectedPtzSlot();
std::string ptzSlotPlugin(int slot);
