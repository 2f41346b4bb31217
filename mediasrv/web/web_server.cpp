// The web server thread: start-up, the loop with its port watch, the home,
// default and form handlers and the accept filter.
#include "web_server.h"

#include "access_control.h"
#include "diagnosis_report.h"
#include "report_pages.h"
#include "tunnel_form.h"
#include "web_forms.h"
#include "store_view.h"

#include "device_root.h"
#include "system_log.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kListenRetries = 1;
// Upper bound on one idle wait, and so on how late a quiet server notices a new port or the stop
// flag.
constexpr int kSelectMs = 1000;
constexpr char kServerIpText[] = "192.168.10.10";
constexpr char kWebRoot[] = "/userdisk/web";

// Read from the store at each call, which lets the loop in web_main detect a change. Text that
// does not start with a number gives 0.
int portSetting() { return atoi(store_view::liveValue("http", "httpport", "80")); }

// Three results: 1 accepts, 0 drops the connection without a reply, and -1 answers 503. The
// address test comes first, so a refused address gets no reply even during an upgrade.
int acceptFilter(const sockaddr_in& peer)
{
    if (!store_view::isValidIP(peer.sin_addr.s_addr)) {
        printf("Invalid IP\n");
        return 0;
    }
    // During a firmware upgrade every other request is refused, plainly.
    const char* upgrade = store_view::liveValue("additional", "firmwareupgrade");
    return upgrade && upgrade[0] == '1' ? -1 : 1;
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

const char* webHostName() { return store_view::liveValue("system", "hostname", "KIVO Server"); }

// Lower-cased so that "udpStream" in the setting and "udpstream" in a comparison are the same
// name.
std::string webTunnelFormName() { return lower(store_view::liveValue("rtsp", "httpaccessname", "udpStream")); }

int websHomePageHandler(webs_t wp, char*, char*, int, char*, char* path, char*)
{
    // The whole path must match; returning 0 for anything else passes the request on to the next
    // handler.
    if (std::string(path) != "/")
        return 0;
    websHeader(wp);
    websWrite(wp,
              "<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">\r\n"
              "<meta http-equiv=\"Cache-Control\" content=\"no-cache\">\r\n</head>\r\n");
    // The text is a printf format, so the doubled percent sign sends "100%,*".
    websWrite(wp, "<frameset rows=\"100%%,*\" border=\"0\" framespacing=\"2\" frameborder=\"NO\">\r\n");
    websWrite(wp,
              "<frame src=\"/kivo-cgi/config.cgi\" name=\"main\" scrolling=\"YES\" noresize "
              "marginwidth=\"0\" marginheight=\"0\">\r\n");
    websWrite(wp,
              "<frame src=\"/ret.html\" name=\"urlpage\" scrolling=\"NO\" noresize "
              "marginwidth=\"0\" marginheight=\"0\">\r\n</frameset>\r\n");
    websFooter(wp);
    websDone(wp, 200);
    return 1;
}

int websDefaultHandler(webs_t wp, char*, char*, int, char*, char* path, char*)
{
    if (std::string(path) == "/diagnosis.asp")
        MakeDiagnosis(kDiagnosisHtml); // the page shows the report as it is now
    return websServePage(wp, path);
}

int websFormHandler(webs_t wp, char*, char*, int, char*, char* path, char* query)
{
    std::string name = formNameOf(path);
    if (name.empty()) {
        websError(wp, 200, "Missing form name");
        websDone(wp, 200);
        return 1;
    }
    WebsFormProc form = websFormLookup(name.c_str());
    // The tunnel name follows the setting; access control frees the same names.
    std::string tunnel = webTunnelFormName();
    // With the tunnel name "udpstream", "udpstream.sdp" also reaches rtspStream, unless a form is
    // registered under that longer name. An exact match wins even over a registered form. The
    // empty test is needed because an empty prefix would match every unknown form.
    if (!tunnel.empty() && (name == tunnel || (!form && name.compare(0, tunnel.size(), tunnel) == 0))) {
        form = rtspStream;
    }
    if (!form) {
        websError(wp, 200, "Form %s is not defined", name.c_str());
        websDone(wp, 200);
        return 1;
    }
    // No websDone follows, so ending the request is left to the form. The name buffer is local and
    // lives only until this handler returns, so a form that keeps the connection must not hold on
    // to the pointer.
    form(wp, name.data(), query);
    return 1;
}

int initWebs()
{
    websSetRealm(webHostName());
    websSetDefaultDir(devicePath(kWebRoot).c_str());
    websSetIpaddr(kServerIpText);
    websSetHost(store_view::liveValue("network", "ipaddress", kServerIpText));
    websSetDefaultPage("index.html");
    // Takes the function itself, while the realm above gets the value read at start-up.
    websSetServerName(webHostName);
    websSetAcceptFilter(acceptFilter);
    websOpenServer(portSetting(), kListenRetries);

    // The empty prefix covers every path, and the FIRST flag puts the access check ahead of the
    // page and form handlers, which do no user check of their own.
    websUrlHandlerDefine("", nullptr, 0, websSecurityHandler, WEBS_HANDLER_FIRST);
    websUrlHandlerDefine(kFormPrefix, nullptr, 0, websFormHandler, 0);
    // The LAST flag keeps this catch-all behind the form and home handlers, whatever the order of
    // the calls here.
    websUrlHandlerDefine("", nullptr, 0, websDefaultHandler, WEBS_HANDLER_LAST);
    webRegisterForms();
    registerReportPages();
    websUrlHandlerDefine("/", nullptr, 0, websHomePageHandler, 0);
    return 0;
}

void* web_main(void*)
{
    // Fetched once: the loop sees a later '1' because this points at the live value, so it must
    // not be replaced by a copy.
    const char* webstop = store_view::liveValue("additional", "webstop", "0");
    int port = portSetting();
    char line[64];
    snprintf(line, sizeof(line), "SYS: WEB Server Starts at port %d", port);
    log_main(line);
    // Writing to a connection the client has closed then fails with an error instead of ending the
    // whole process.
    signal(SIGPIPE, SIG_IGN);
    initWebs();

    while (webstop[0] != '1') {
        // Sleeps only when no socket has work waiting.
        if (!socketReady())
            socketSelect(kSelectMs);
        socketProcess();
        pruneSocketPairs(); // waiting tunnel GETs expire even when no tunnel request comes
        int wanted = portSetting();
        // A change from 18090 to 18091 closes the old listener first and then opens the new one.
        // If that fails, the server is closed and the thread ends.
        if (wanted != port) {
            port = wanted;
            printf("HTTP Port Change to %d......\n", port);
            websCloseListen();
            if (websOpenListen(port, kListenRetries) < 0) {
                printf("sssssss\n");
                websCloseServer();
                return nullptr;
            }
        }
    }
    websCloseServer();
    log_main("WEB Server: Stop...");
    return nullptr;
}
