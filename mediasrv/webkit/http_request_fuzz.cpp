// The request intake: request head, Authorization header and the query and
// form variables, as a connection delivers them.
#include "webs_internal.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string in(reinterpret_cast<const char*>(data), size);
    websRec wp;
    size_t end = in.find("\r\n\r\n");
    wp.in = in;
    wp.headLength = end == std::string::npos ? in.size() : end + 4;
    std::string error;
    if (websParseHead(&wp, error) == 0) {
        // The body of a form post joins the query.
        std::string body = in.substr(wp.headLength);
        websParseQuery(&wp, body.empty() ? wp.query : wp.query + "&" + body);
        char name[64], value[256];
        for (const char* v = websGetFirstVar(&wp, name, sizeof name, value, sizeof value); v;
             v = websGetNextVar(&wp, name, sizeof name, value, sizeof value)) {
            websGetRequestVar(&wp, name, nullptr);
        }
    }
    return 0;
}
