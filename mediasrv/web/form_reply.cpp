/*
 * Writes the shared opening of a form's reply and turns away callers without the first-user level
 * with a finished 404, so a form must stop once refuseUnlessFirstUser returns true.
 */
#include "form_reply.h"

#include "access_control.h"
#include "web_server.h"

void writePlainHead(webs_t wp, const char* statusLine, std::initializer_list<const char*> lines)
{
    websWrite(wp, "%s\r\nServer: %s\r\nPragma: no-cache\r\nCache-control: no-cache\r\n", statusLine, webHostName());
    for (const char* line : lines)
        websWrite(wp, "%s\r\n", line);
    websWrite(wp, "\r\n");
}

bool refuseUnlessFirstUser(webs_t wp)
{
    if (websGetAccessLevel(wp) == kAccessFirstUser)
        return false;
    websError(wp, 404, "Page Not Found");
    websDone(wp, 404);
    return true;
}
