// uploadconfigfile.cgi: a configuration file in INI form, uploaded as the first
// part of a multipart body, received on a thread of its own, staged key by key
// through the store's own checks and committed as one transaction: all of it
// or nothing. Only sections of settings are imported.
#include "access_control.h"
#include "upload_body.h"
#include "web_forms.h"

#include "device_root.h"
#include "store_rows.h"
#include "store_loader.h"
#include "system_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

constexpr size_t kMaxUploadBytes = 1048576;
constexpr char kBodyScratch[] = "/tmp/sys_config.tmp"; // the request body as received
constexpr char kFileScratch[] = "/tmp/sys_config.dat"; // the file part taken from it
constexpr size_t kMaxLineLength = 254;
constexpr size_t kMaxNameLength = 24;
constexpr size_t kMaxValueLength = 99;

// Error codes of an import besides the store's own.
constexpr int kImportValid = 1;    // nothing failed (or, in the result, no key was set)
constexpr int kBadCharacters = -1; // a section or key name outside printable ASCII
constexpr int kNotSettings = -19;  // a section of the device's own flags and states, or one it does not have

constexpr char kResultFont[] = "<font size=\"5\" face=\"Arial, Helvetica, sans-serif, Marlett\" color=\"#007C60\">";

// The scratch files hold every password of the file: readable by the device only.
FILE* createScratch(const char* devicePathOfFile)
{
    std::string path = devicePath(devicePathOfFile);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        printf("%s Open Error...\n", path.c_str());
        return nullptr;
    }
    FILE* file = fdopen(fd, "wb");
    if (!file)
        close(fd);
    return file;
}

// An import in progress: its body goes to the body scratch file on a thread
// of its own, so a slow client holds only that thread.
struct Import {
    webs_t wp = nullptr;
    int sock = -1;
    size_t remaining = 0; // bytes still to come from the connection
    FILE* scratch = nullptr;
    std::string returnPage;
    bool received = false;
};

std::atomic<bool> importRunning{false}; // the scratch files serve one import at a time

// Writes the rest of the body into the body scratch file; false when the
// request ends without an import.
bool receiveBody(Import& import)
{
    FILE* scratch = import.scratch;
    auto toScratch = [scratch](const char* piece, size_t n) { return fwrite(piece, 1, n, scratch) == n; };
    UploadOutcome outcome = receiveFromConnection(import.sock, import.remaining, toScratch);
    bool written = fclose(scratch) == 0;
    switch (outcome) {
    case UploadOutcome::Complete:
        return written;
    case UploadOutcome::SelectError:
        printf("ProcessUploadConfigFile Select Error----\n");
        return false;
    case UploadOutcome::Disconnected:
    case UploadOutcome::Silent:
    case UploadOutcome::TooSlow:
        printf("ProcessUploadConfigFile Disconnect----\n");
        return false;
    case UploadOutcome::SinkFailed:
        printf("%s Write Error...\n", kBodyScratch);
        return false;
    }
    return false;
}

// The file part of the body: after the first part's header lines, up to the
// next delimiter line (CR LF and the body's first line, which opens the part).
// A body without both leaves the file part empty.
std::string filePart(const std::string& body)
{
    size_t boundaryEnd = body.find("\r\n");
    if (boundaryEnd == std::string::npos || boundaryEnd == 0)
        return "";
    const std::string delimiter = "\r\n" + body.substr(0, boundaryEnd);
    size_t start = body.find("\r\n\r\n", boundaryEnd);
    if (start == std::string::npos)
        return "";
    start += 4;
    size_t end = body.find(delimiter, start);
    if (end == std::string::npos)
        return "";
    return body.substr(start, end - start);
}

bool extractConfigFile()
{
    std::ifstream in(devicePath(kBodyScratch), std::ios::binary);
    if (!in) {
        printf("%s Open Error...\n", kBodyScratch);
        return false;
    }
    std::string part = filePart(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    FILE* out = createScratch(kFileScratch);
    if (!out)
        return false;
    bool written = fwrite(part.data(), 1, part.size(), out) == part.size();
    return fclose(out) == 0 && written;
}

std::string html(const std::string& text) { return websEscapeHtml(text.c_str()); }

// Stages every key of the file (the store lock is held). kImportValid when
// nothing failed, else the first failure's code, the refused value described
// on the page.
int stageKeys(webs_t wp, std::istream& file, int& keysSet)
{
    std::string section;
    bool inSection = false;
    bool sectionIgnored = false;
    std::string line;
    while (std::getline(file, line)) {
        line = line.substr(0, line.find_first_of("\r\n"));
        if (line.size() > kMaxLineLength)
            continue; // never read the rest of a long line as a line of its own
        size_t equals = line.find('=');
        size_t open = line.find('[');
        size_t close = open == std::string::npos ? open : line.find(']', open);
        if (equals == std::string::npos && close != std::string::npos) {
            section = line.substr(open + 1, close - open - 1);
            if (CheckString(section.c_str()) < 0)
                return kBadCharacters;
            inSection = true;
            sectionIgnored = section.size() > kMaxNameLength;
            // Volatile sections drive the programs (webstop ends the server): a file never sets them.
            if (!sectionIgnored && !isPersistentSection(section.c_str())) {
                websWrite(wp,
                          "<span class=genFont>Section=%s Check Error...[Not a section of settings]</span><br>"
                          "<span class=genFont><b>Please Check Config File</b></span><br>\n",
                          html(section).c_str());
                return kNotSettings;
            }
            continue;
        }
        if (!inSection || sectionIgnored || equals == std::string::npos)
            continue;
        std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        if (CheckString(key.c_str()) < 0)
            return kBadCharacters;
        if (key.size() > kMaxNameLength || value.size() > kMaxValueLength)
            continue;
        int staged = store::setConfigValue(section.c_str(), key.c_str(), value.c_str(), 0);
        if (staged > 0) {
            ++keysSet;
            continue;
        }
        const char* reason = store::getErrorString(staged);
        websWrite(wp,
                  "<span class=genFont>Section=%s  ItemName=%s  ItemValue=%s Check Error...[%s]</span><br>"
                  "<span class=genFont><b>Please Check Config File</b></span><br>\n",
                  html(section).c_str(), html(key).c_str(), html(value).c_str(), html(reason ? reason : "").c_str());
        return staged;
    }
    return kImportValid;
}

// Applies the file part as one transaction and writes the result page; false
// when the file part cannot be read (no page then).
bool setConfigSetting(webs_t wp, const std::string& returnPage)
{
    std::ifstream file(devicePath(kFileScratch), std::ios::binary);
    if (!file) {
        printf("%s Open Error...\n", kFileScratch);
        return false;
    }
    websHeader(wp);
    websWrite(wp,
              "<head><meta charset=\"utf-8\"><link rel=\"stylesheet\" href=\"/style.css\">"
              "<title>System Parameter Import Result</title></head>\n<body bgcolor=#CCE6E6>\n"
              "<h2>System Parameter Import Result</h2>\n");
    int error = kImportValid;
    int keysSet = 0;
    if (store::lockConfigSetting() != 0) {
        printf("Busy.....\n");
    } else {
        error = stageKeys(wp, file, keysSet);
        if (error == kImportValid && keysSet > 0) {
            // The control daemon applies the keys and releases the lock; a commit the
            // store refuses as a whole is an error like a refused value.
            int committed = store::startProcess();
            if (committed != 1)
                error = committed;
        } else {
            store::resetConfigLock(); // whatever was staged goes
        }
    }
    if (error == kImportValid && keysSet > 0) {
        websWrite(wp, "%s<b>Config File Import Success....</b></font>\n", kResultFont);
    } else {
        websWrite(wp, "%s<b>There are Some Error....Error Code :%d</b></font>\n", kResultFont, error);
    }
    if (!returnPage.empty()) {
        std::string target = html(returnPage[0] == '/' ? returnPage : "/" + returnPage);
        websWrite(wp, "<p><a href=\"%s\">Back</a></p>\n", target.c_str());
    }
    websWrite(wp, "</body>\n");
    websFooter(wp);
    return true;
}

// On the web server's thread: the store's part of the import and the page.
void finishImport(void* arg)
{
    Import* import = static_cast<Import*>(arg);
    if (import->received && extractConfigFile())
        setConfigSetting(import->wp, import->returnPage);
    websDone(import->wp, 200);
    delete import;
    importRunning = false;
}

void ImportBodyThread(Import* import)
{
    import->received = receiveBody(*import);
    websPostToServer(finishImport, import);
}

void ProcessUploadConfigFile(webs_t wp)
{
    const size_t length = static_cast<size_t>(websGetContentLength(wp));
    if (length > kMaxUploadBytes) {
        log_main("ERR: Config File Size Over.....");
        websHeader(wp);
        websWrite(wp, "Config File Over Size....\r\n");
        websFooter(wp);
        websDone(wp, 200);
        return;
    }
    if (importRunning.exchange(true)) {
        websError(wp, 503, "Another configuration import is running");
        websDone(wp, 503);
        return;
    }
    auto* import = new Import;
    import->wp = wp;
    import->returnPage = websGetRequestVar(wp, "returnpage", const_cast<char*>(""));
    import->scratch = createScratch(kBodyScratch);
    const std::string early = takeBufferedBody(wp, length);
    if (!import->scratch || fwrite(early.data(), 1, early.size(), import->scratch) != early.size()) {
        if (import->scratch)
            fclose(import->scratch);
        import->scratch = nullptr;
        finishImport(import);
        return;
    }
    import->remaining = length - early.size();
    import->sock = websGetSocket(wp);
    std::thread(ImportBodyThread, import).detach();
}

} // namespace

int CheckString(const char* text)
{
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
        if (*c < 32 || *c > 126)
            return -1;
    }
    return 1;
}

// The file holds every user's password and sets them all: only the first user may load one.
void UploadConfigFile(webs_t wp, char*, char*)
{
    if (websGetAccessLevel(wp) != kAccessFirstUser) {
        websError(wp, 404, "Page Not Found");
        websDone(wp, 404);
        return;
    }
    websCancelTimeout(wp);
    ProcessUploadConfigFile(wp);
}
