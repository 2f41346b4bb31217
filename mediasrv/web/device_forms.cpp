// Forms that act on the whole device: reboot and the export of the live
// configuration file.
#include "form_reply.h"
#include "web_forms.h"
#include "web_server.h"

#include "device_root.h"
#include "ini_file.h"
#include "net_socket.h"
#include "spawn.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

constexpr char kRebootPage[] = "/userdisk/web/rebootwait.html";
constexpr unsigned kExportSendBuffer = 32768;
constexpr size_t kPageBlock = 1024;

void Show_ResetPage(webs_t wp)
{
    writePlainHead(wp, "HTTP/1.1 200 OK", {"Content-Type: text/html"});
    std::ifstream page(devicePath(kRebootPage), std::ios::binary);
    char block[kPageBlock];
    while (page.read(block, sizeof(block)) || page.gcount() > 0) {
        if (websWriteBlock(wp, block, static_cast<int>(page.gcount())) < 0)
            break;
    }
}

} // namespace

void web_RebootDevice(webs_t wp, char*, char*)
{
    if (atoi(websGetRequestVar(wp, "showpage", const_cast<char*>("0"))) == 1)
        Show_ResetPage(wp);
    websDone(wp, 200);
    spawnProgram({kWatchdogTool});
}

// The file holds every user's password: only the first user may take it.
void web_exportConfig(webs_t wp, char*, char*)
{
    if (refuseUnlessFirstUser(wp))
        return;
    // Written line by line from the live file, each section once: an import
    // applies every line, and a repeated section would undo the first.
    std::string file;
    ini::FirstCopyOfEachSection firstCopies;
    bool read = ini::forEachLine(devicePath(ini::kLivePath), ini::kMaxStoreLine, [&](const ini::Line& line) {
        if (!firstCopies.take(line))
            return;
        if (line.kind == ini::Line::kSection)
            ini::writeSectionLine(file, line.name);
        else
            ini::writeKeyLine(file, line.name, line.value);
    });
    if (!read) {
        websDone(wp, 200);
        return;
    }
    increaseSendBufferTo(websGetSocket(wp), kExportSendBuffer);
    std::string length = "Content-Length: " + std::to_string(file.size());
    websWrite(wp,
              "HTTP/1.1 200 OK\r\nServer: %s\r\nPragma: no-cache\r\nCache-control: no-cache\r\n"
              "Content-Type: application/octet-stream\r\n%s\r\n\n",
              webHostName(), length.c_str());
    websWriteBlock(wp, file.data(), static_cast<int>(file.size()));
    websDone(wp, 200);
}
