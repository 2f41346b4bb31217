#pragma once
// audiopost.cgi: the viewer's microphone. The form starts the codec chip's
// decoder at the first upload and hands the connection to one receiver thread,
// which forwards the mu-law bytes to the decoder in PES audio packets as they
// arrive. One upload at a time; an upload ends when the viewer closes, after a
// declared Content-Length, on an error or after 60 s without data, with a
// short reply and the connection closed on the web server thread.
#include "webs.h"

void AudioPost_ADPCM(webs_t wp, char* path, char* query);
