// The URL handler chain, the form table and the kit's serving of pages and
// files from the web root.
#include "webs_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>

namespace {

// Decides who answers a parsed request. websHandleRequest prepares the request and CGI-style
// variables, then offers the request to the registered handlers in sorted order until one returns
// non-zero or finishes it; if none does, the reply is 404. websServePage sends a page or file from
// the web root and ends the request itself. Handlers, forms, web root and default page share one
// process-wide registry that has no lock.
struct UrlHandler {
    std::string prefix;
    std::string webDir;
    int arg;
    WebsHandlerProc proc;
    int flags;
};

struct Registry {
    std::vector<UrlHandler> handlers;
    std::map<std::string, WebsFormProc> forms;
    std::string defaultDir = "./web";
    std::string defaultPage = "index.html";
};

Registry& registry()
{
    static Registry r;
    return r;
}

// Sort key of the chain: 0 first, 1 ordinary, 2 last. With both placement flags set, first wins.
int rank(const UrlHandler& h)
{
    if (h.flags & WEBS_HANDLER_FIRST)
        return 0;
    if (h.flags & WEBS_HANDLER_LAST)
        return 2;
    return 1;
}

// Matches whole path segments: "/form" covers "/form" and "/form/x" but not "/formula". An empty
// prefix matches every path. Request paths are lower-cased, so a prefix with capitals cannot
// match.
bool prefixMatches(const std::string& prefix, const std::string& path)
{
    if (prefix.empty())
        return true;
    if (path.compare(0, prefix.size(), prefix) != 0)
        return false;
    return path.size() == prefix.size() || prefix.back() == '/' || path[prefix.size()] == '/';
}

bool isAsp(const std::string& path) { return path.size() >= 4 && path.compare(path.size() - 4, 4, ".asp") == 0; }

} // namespace

void websSetDefaultDir(const char* dir) { registry().defaultDir = dir ? dir : ""; }
const char* websGetDefaultDir() { return registry().defaultDir.c_str(); }
void websSetDefaultPage(const char* page) { registry().defaultPage = page ? page : ""; }

// Adds a handler without replacing an earlier one of the same prefix. The stable sort keeps
// registration order among first handlers, among last handlers and among ordinary prefixes of
// equal length.
int websUrlHandlerDefine(const char* urlPrefix, const char* webDir, int arg, WebsHandlerProc handler, int flags)
{
    Registry& r = registry();
    r.handlers.push_back({urlPrefix ? urlPrefix : "", webDir ? webDir : "", arg, handler, flags});
    // First and last handlers keep their place; the rest go longest prefix first.
    std::stable_sort(r.handlers.begin(), r.handlers.end(), [](const UrlHandler& a, const UrlHandler& b) {
        if (rank(a) != rank(b))
            return rank(a) < rank(b);
        if (rank(a) == 1)
            return a.prefix.size() > b.prefix.size();
        return false;
    });
    return 0;
}

int websFormDefine(const char* name, WebsFormProc proc)
{
    registry().forms[name] = proc;
    return 0;
}

WebsFormProc websFormLookup(const char* name)
{
    auto it = registry().forms.find(name);
    return it == registry().forms.end() ? nullptr : it->second;
}

// The web root and the default page keep their values.
void websClearRegistrations()
{
    Registry& r = registry();
    r.handlers.clear();
    r.forms.clear();
}

void websHandleRequest(webs_t wp)
{
    websParseQuery(wp, wp->query);
    websSetEnv(wp);
    // The handlers get their own copies of the texts, which they may change.
    std::vector<UrlHandler> chain = registry().handlers;
    // The loop walks a copy of the list, so a handler may change the registrations without
    // upsetting it. The texts are copied anew for each handler, so one handler's edits do not
    // reach the next.
    for (UrlHandler& h : chain) {
        if (!prefixMatches(h.prefix, wp->path))
            continue;
        std::string url = wp->url, path = wp->path, query = wp->query;
        // Non-zero means the handler took the request, perhaps to answer it later, so the request
        // is not ended here.
        if (h.proc(wp, h.prefix.data(), h.webDir.data(), h.arg, url.data(), path.data(), query.data())) {
            return;
        }
        // A handler may finish the request and still return 0; going on would produce a second
        // reply.
        if (wp->state == WebsState::Finished)
            return;
    }
    websError(wp, 404, "No handler for this URL");
    websDone(wp, 404);
}

// Returns 1 on every path. The path is joined to the web root as it stands, so it must be a
// normalised one such as wp->path.
int websServePage(webs_t wp, const char* path)
{
    Registry& r = registry();
    std::string file = r.defaultDir + path;
    struct stat st {};
    if (stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::string dir = path;
        // "/docs/" leads to "/docs/index.html" with the initial default page, and "/" becomes
        // empty first, giving "/index.html" without a double slash.
        while (!dir.empty() && dir.back() == '/')
            dir.pop_back();
        websRedirect(wp, (dir + "/" + r.defaultPage).c_str());
        return 1;
    }
    // O_NONBLOCK keeps the open of a named pipe from blocking the loop that serves all
    // connections.
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        websError(wp, 404, "Cannot open URL");
        websDone(wp, 404);
        return 1;
    }
    // Checks the opened descriptor, since the name may have come to mean another file after the
    // stat above.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        websError(wp, 400, "Cannot stat page for URL");
        websDone(wp, 400);
        return 1;
    }
    std::string head =
        "HTTP/1.0 200 OK\r\nDate: " + websDateString(time(nullptr)) + "\r\nServer: " + websServerName() + "\r\n";
    wp->flags |= WEBS_HEADER_DONE;
    if (isAsp(wp->path)) {
        // The descriptor was needed only for the checks, as websAspRequest opens the file by name.
        // The header gives no length because the output size is unknown until the template has
        // run.
        close(fd);
        wp->flags |= WEBS_ASP;
        head += "Pragma: no-cache\r\nCache-Control: no-cache\r\nContent-type: text/html\r\n\r\n";
        websWriteRaw(wp, head.data(), head.size());
        if (!(wp->flags & WEBS_HEAD_REQUEST))
            websAspRequest(wp, file.c_str());
        websDone(wp, 200);
        return 1;
    }
    head += "Last-modified: " + websDateString(st.st_mtime) + "\r\nContent-length: " + std::to_string(st.st_size) +
        "\r\nContent-type: " + websGetMimeType(path) + "\r\n\r\n";
    websWriteRaw(wp, head.data(), head.size());
    if (!(wp->flags & WEBS_HEAD_REQUEST)) {
        char buf[8192];
        ssize_t n;
        // A failed write ends the copying early; the descriptor is still closed and the request
        // ended below.
        while ((n = read(fd, buf, sizeof(buf))) > 0) {
            if (websWriteRaw(wp, buf, static_cast<size_t>(n)) < 0)
                break;
        }
    }
    close(fd);
    websDone(wp, 200);
    return 1;
}
