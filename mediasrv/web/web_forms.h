#pragma once
// The device's forms under "/kivo-cgi/": each has the kit's form signature
// (request, form name, query) and ends its request itself.
#include "webs.h"

// The tool every restart the web server causes goes through.
constexpr char kWatchdogTool[] = "/var/kivonet/haltdog";

// Registers every form with the kit, in the device's order.
void webRegisterForms();

// Parameter forms.
void web_getParam(webs_t wp, char* path, char* query);
void web_setParam(webs_t wp, char* path, char* query);
void web_getSectionSettings(webs_t wp, char* path, char* query);
void web_DefaultSection(webs_t wp, char* path, char* query);
void web_DDNSUpdate(webs_t wp, char* path, char* query);
void web_setFactoryDefault(webs_t wp, char* path, char* query);
// How long setparam waits for the control daemon to apply a commit.
void webSetApplyWaitLimit(int ms);

// State and pictures.
void web_getIOStatus(webs_t wp, char* path, char* query);
void web_getSnapShot(webs_t wp, char* path, char* query);
void web_SystemInfo(webs_t wp, char* path, char* query);
void web_ConfigPage(webs_t wp, char* path, char* query);

// System log, diagnosis report and maintenance mail.
void web_exportSystemLog(webs_t wp, char* path, char* query);
void web_ClearLog(webs_t wp, char* path, char* query);
// The text report, built afresh, as a download.
void web_getDiagnosis(webs_t wp, char* path, char* query);
// Kind 3 (the diagnosis report) builds the report before it is queued.
void web_SendMail(webs_t wp, char* path, char* query);

// The whole device.
void web_RebootDevice(webs_t wp, char* path, char* query);
void web_exportConfig(webs_t wp, char* path, char* query);
// Loads a configuration file (first user only).
void UploadConfigFile(webs_t wp, char* path, char* query);
// 1 when every character of text is printable ASCII (32 to 126), else -1.
int CheckString(const char* text);

// Firmware upgrade: takes the package upload and hands the request to the
// upgrade thread (firmware_upload_form.cpp).
void UploadFrimwareFile(webs_t wp, char* path, char* query);
// How long the upgrade waits for the streaming side to free the upload buffer.
void webSetUpgradeWaitLimit(int handshakeSeconds);
