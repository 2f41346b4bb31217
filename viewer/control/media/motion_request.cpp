/*
 * Builds the request by walking the windows in order and appending key=value pairs to a local
 * form, with window names percent-encoded on the way. An enabled window that is too small ends the
 * walk at once. The caller's url is assigned only after the last window, so it changes only on
 * success.
 */
#include "motion_request.h"

#include <cstdio>

namespace media {

namespace {

std::string PercentEncode(const std::string& text)
{
    std::string out;
    // unsigned char keeps bytes from 0x80 up positive, so each prints as two hex digits and fits
    // the buffer with '%' and the terminator.
    for (unsigned char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

void Add(std::string& form, const char* key, int window, const std::string& value)
{
    if (!form.empty())
        form += '&';
    form += "motiondetect_";
    form += key;
    if (window > 0)
        form += "0" + std::to_string(window);
    form += '=';
    form += value;
}

} // namespace

MotionSave BuildMotionRequest(const std::array<MotionWindowEdit, 3>& windows, int sensitivity, std::string& url,
                              std::array<bool, 3>& badPercent)
{
    std::string form;
    // Old flags are cleared first. On an early return, windows after the small one have not been
    // looked at, so their flags stay false.
    badPercent = {};
    for (int k = 1; k <= 3; ++k) {
        if (k == 2)
            Add(form, "winsensitivity", 0, std::to_string(sensitivity));
        const MotionWindowEdit& w = windows[size_t(k - 1)];
        if (!w.enabled) {
            Add(form, "winenable", k, "0");
            Add(form, "winname", k, "");
            continue;
        }
        if (w.percent < 1 || w.percent > 100) {
            badPercent[size_t(k - 1)] = true;
            continue;
        }
        if (w.grid.width < kMinimumWindowSide || w.grid.height < kMinimumWindowSide)
            return MotionSave::kTooSmall;
        Add(form, "winenable", k, "1");
        // The cut comes before the encoding, so it cannot split an escape such as %26.
        Add(form, "winname", k, PercentEncode(w.name.substr(0, kMaxWindowName)));
        Add(form, "winleft", k, std::to_string(w.grid.left));
        Add(form, "wintop", k, std::to_string(w.grid.top));
        Add(form, "winwidth", k, std::to_string(w.grid.width));
        Add(form, "winheight", k, std::to_string(w.grid.height));
        Add(form, "winobjsize", k, std::to_string(w.percent));
    }
    url = "/kivo-cgi/setParam.cgi?" + form;
    return MotionSave::kReady;
}

} // namespace media
