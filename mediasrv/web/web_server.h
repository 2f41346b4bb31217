#pragma once
// The device's web server: the thread entry, its start-up and the URL handlers
// it puts on the kit.
#include "webs.h"

// Thread entry (started by mediasrv): serves until `additional`/`webstop` is '1'.
void* web_main(void* arg);
// Opens the server on `http`/`httpport` and registers handlers, forms and page functions.
int initWebs();

int websSecurityHandler(webs_t wp, char* urlPrefix, char* webDir, int arg, char* url, char* path, char* query);
int websHomePageHandler(webs_t wp, char* urlPrefix, char* webDir, int arg, char* url, char* path, char* query);
int websDefaultHandler(webs_t wp, char* urlPrefix, char* webDir, int arg, char* url, char* path, char* query);
int websFormHandler(webs_t wp, char* urlPrefix, char* webDir, int arg, char* url, char* path, char* query);

// `system`/`hostname`, "KIVO Server" when the store has no such row.
const char* webHostName();

// The form name of the RTSP-over-HTTP tunnel: `rtsp`/`httpaccessname`, lower-cased.
std::string webTunnelFormName();
