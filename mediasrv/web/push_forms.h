#pragma once
// The push forms: mjpeg.cgi (kind 0) and pcmu.cgi (kind 1) hand their
// connection to the HTTP push server.
#include "webs.h"

void MJPEGSession_Video(webs_t wp, char* path, char* query);
void MJPEGSession_Audio(webs_t wp, char* path, char* query);
