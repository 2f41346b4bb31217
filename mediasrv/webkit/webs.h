#pragma once
// The embedded HTTP server kit: one select loop on POSIX sockets, request
// intake, the URL handler chain, forms, ASP templates with page functions, Basic
// and Digest authorization and HTTP/1.0 replies. Every connection carries one
// request and is closed (or handed on) when the request ends. All calls except
// websPostToServer belong to the thread that runs the loop.
#include <netinet/in.h>

#include <cstddef>
#include <string>

struct websRec;
typedef websRec* webs_t;

// Request flags (websGetFlags).
constexpr unsigned WEBS_KEEP_ALIVE = 0x2; // never set: every reply ends its connection
constexpr unsigned WEBS_POST_REQUEST = 0x20;
constexpr unsigned WEBS_ASP = 0x100;
constexpr unsigned WEBS_HEAD_REQUEST = 0x200;
constexpr unsigned WEBS_CLEN = 0x400; // a positive Content-Length was given
constexpr unsigned WEBS_AUTH_BASIC = 0x10000;
constexpr unsigned WEBS_AUTH_DIGEST = 0x20000;
constexpr unsigned WEBS_HEADER_DONE = 0x40000;
constexpr unsigned WEBS_RTSP_TUNNEL = 0x80000; // Content-Type application/x-rtsp-tunnelled
constexpr unsigned WEBS_MULTIPART = 0x100000;  // Content-Type multipart/form-data...
constexpr unsigned WEBS_AUDIO_PCMU = 0x200000; // Content-Type audio/pcmu

// Handler placement (websUrlHandlerDefine).
constexpr int WEBS_HANDLER_FIRST = 0x1;
constexpr int WEBS_HANDLER_LAST = 0x2;

typedef int (*WebsHandlerProc)(webs_t wp, char* urlPrefix, char* webDir, int arg, char* url, char* path, char* query);
typedef void (*WebsFormProc)(webs_t wp, char* path, char* query);
typedef int (*WebsAspProc)(int eid, webs_t wp, int argc, char** argv);

// Limits of request intake. Oversize headers get 400, oversize bodies 413.
struct WebsLimits {
    size_t maxHeaderBytes = 16384; // request line and header block
    size_t maxBodyBytes = 65536;   // bodies the kit reads itself (form posts)
    int requestTimeoutMs = 60000;  // from accept until the request ends
    int firstRequestMs = 5000;     // from accept until the request is complete
    int writeStallMs = 10000;      // a reply write that makes no progress this long fails
    int maxConnections = 32;       // further connections are closed at accept
    int maxPerAddress = 16;        // the most one source address may hold
    int nonceLifetimeSec = 300;    // Digest nonces older than this are stale
};

// ---- server set-up and the loop ----
void websSetLimits(const WebsLimits& limits);
const WebsLimits& websGetLimits();
void websSetListenAddress(const char* ipv4); // default "0.0.0.0"
// Listens on port, or when taken on the following ports up to port + retries.
// Returns the port listened on, or -1.
int websOpenServer(int port, int retries);
int websOpenListen(int port, int retries);
void websCloseListen();
int websGetPort();
// Ends every connection, the listener and all registrations.
void websCloseServer();
// 1 when work is waiting that needs no waiting (posted calls).
int socketReady();
// Waits at most timeoutMs for a socket to become ready; 1 when one is.
int socketSelect(int timeoutMs);
// Accepts, reads, runs handlers for complete requests, runs posted calls and
// enforces the time limits.
void socketProcess();
// Runs fn(arg) on the loop's thread at its next pass (callable from any thread).
void websPostToServer(void (*fn)(void*), void* arg);

// Accept filter: return 0 to close the new connection at once, a negative
// value to answer it "503 Service Unavailable" and close it (the server is
// busy with something that excludes every other request).
void websSetAcceptFilter(int (*filter)(const sockaddr_in& peer));
// The name written in "Server:" lines and SERVER_SOFTWARE (read at each reply).
void websSetServerName(const char* (*serverName)());

void websSetDefaultDir(const char* dir);
const char* websGetDefaultDir();
void websSetDefaultPage(const char* page);
void websSetRealm(const char* realm);
const char* websGetRealm();
void websSetIpaddr(const char* ipaddr);
void websSetHost(const char* host);

// ---- registrations ----
int websUrlHandlerDefine(const char* urlPrefix, const char* webDir, int arg, WebsHandlerProc handler, int flags);
int websFormDefine(const char* name, WebsFormProc proc);
WebsFormProc websFormLookup(const char* name);
int websAspDefine(const char* name, WebsAspProc proc);
// Parses page-function arguments by a format of "%s" (char**) and "%d" (int*)
// separated by blanks. Returns how many were assigned.
int ejArgs(int argc, char** argv, const char* fmt, ...);

// ---- the request ----
const char* websGetUrl(webs_t wp);   // raw URL as received, query included
const char* websGetPath(webs_t wp);  // normalised, lower-cased path
const char* websGetQuery(webs_t wp); // query, POST body appended
const char* websGetMethod(webs_t wp);
unsigned websGetFlags(webs_t wp);
const char* websGetRequestIpaddr(webs_t wp);
unsigned websGetRequestAddress(webs_t wp); // client IPv4, network byte order
const char* websGetUserAgent(webs_t wp);
// Header value by case-insensitive name, or nullptr.
const char* websGetHeader(webs_t wp, const char* name);
const char* websGetSessionCookie(webs_t wp); // x-sessioncookie, "" when absent
const char* websGetCookie(webs_t wp);
const char* websGetMultipartBoundary(webs_t wp);
long websGetContentLength(webs_t wp);
const char* websGetUserName(webs_t wp);    // Basic or Digest user, "" when none
const char* websGetPassword(webs_t wp);    // Basic password, "" when none
const char* websGetCredentials(webs_t wp); // Authorization text after the scheme word

// CGI-style variables (HTTP_*, QUERY_STRING, SERVER_*, REMOTE_ADDR...).
const char* websGetVar(webs_t wp, const char* name, const char* defaultValue);
void websSetVar(webs_t wp, const char* name, const char* value);

// Request variables: the query's variables with lower-cased names, in arrival order.
char* websGetRequestVar(webs_t wp, const char* name, char* defaultValue);
void websSetRequestVar(webs_t wp, const char* name, const char* value);
// Copy the first (next) variable's name and value into the buffers, each cut to
// its size; non-null while a variable is delivered.
const char* websGetFirstVar(webs_t wp, char* name, int nameSize, char* value, int valueSize);
const char* websGetNextVar(webs_t wp, char* name, int nameSize, char* value, int valueSize);

// Access decisions attached by the security handler.
void websSetAccess(webs_t wp, int level, unsigned privilegeMask);
int websGetAccessLevel(webs_t wp);
unsigned websGetPrivilege(webs_t wp);

// The connection. The descriptor is non-blocking while the kit owns it.
int websGetSocket(webs_t wp);
// Bytes read from the connection beyond the header (and the body the kit read).
size_t websBufferedCount(webs_t wp);
// Moves up to size buffered bytes into buf; returns the count.
size_t websReadBuffered(webs_t wp, char* buf, size_t size);
// Reads body bytes: buffered ones first, then the socket, waiting at most
// timeoutMs for each piece. Returns the count, 0 at end of stream or time-out,
// -1 on error. Sends a pending "100 Continue" first.
long websReadBody(webs_t wp, char* buf, size_t size, int timeoutMs);
void websSetTimeout(webs_t wp, int ms);
void websCancelTimeout(webs_t wp);

// ---- replies ----
int websWrite(webs_t wp, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int websWriteBlock(webs_t wp, const char* buf, int nChars);
// Status reply; redirect may be null.
void websResponse(webs_t wp, int code, const char* message, const char* redirect);
// The error page around the formatted message (HTML-escaped), then websResponse.
void websError(webs_t wp, int code, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// 302 to url (made absolute with the request's host), then websDone.
void websRedirect(webs_t wp, const char* url);
void websHeader(webs_t wp);
void websFooter(webs_t wp);
// Ends the request and closes its connection.
void websDone(webs_t wp, int code);
// Ends the request without closing the descriptor, which then belongs to the
// caller's hand-off target (returned to blocking mode). Buffered bytes are dropped.
void websDone_keepSock(webs_t wp, int code);
// The kit's generic serving of a page or file from the web root (ASP evaluated).
int websServePage(webs_t wp, const char* path);
// Evaluates the ASP template file and writes the result.
int websAspRequest(webs_t wp, const char* filePath);

// ---- authorization ----
// 1 when the Basic password equals stored (constant time).
int websCheckBasicPassword(webs_t wp, const char* stored);
// 1 when the Digest response is right for stored, the kit's realm, a nonce of
// this server that is not too old and the uri of this request; 0 when wrong;
// -1 when right but the nonce is stale (the next challenge says stale=TRUE).
int websCheckDigest(webs_t wp, const char* stored);
// A fresh nonce of this server (what the 401 challenge carries).
std::string websMakeNonce();

// ---- tables and text helpers ----
const char* websErrorMsg(int code);
const char* websGetMimeType(const char* path);
std::string websEscapeHtml(const char* text);
std::string websDateString(long seconds);
