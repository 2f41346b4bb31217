// Page functions that write lines of page script setting form elements from
// the store. Numbers are written as numbers, texts as escaped strings.
#include "page_output.h"
#include "video_tables.h"

#include <cstdio>
#include <cstdlib>

namespace page {

namespace {

int getImageSetting(int, webs_t wp, int, char**)
{
    std::string out = "var sform = document.ImageSet;\n";
    out += "var i=" + std::to_string(atoi(storedOr("video", "imprinttimestamp", "0").c_str())) + ";\n";
    out += "sform.video_text.value = '" + scriptText(storedOr("video", "text")) + "';\n";
    out += "sform.video_imprinttimestamp[i].checked = true;\n";
    out += std::string("sform.flip.checked = ") + (storedOr("video", "flip") == "1" ? "true" : "false") + ";\n";
    out += std::string("sform.mirror.checked = ") + (storedOr("video", "mirror") == "1" ? "true" : "false") + ";\n";
    return write(wp, out) < 0 ? -1 : 1;
}

int getCBR_Ratio(int, webs_t wp, int, char**)
{
    std::string out = "var CBR_Ratio = new Array();\n";
    int row = 0;
    for (const auto& pair : video_tables::kBitRateRatios) {
        char line[80];
        snprintf(line, sizeof(line), "CBR_Ratio[%d] = new Array( %f,%f);\n", row++, pair[0], pair[1]);
        out += line;
    }
    return write(wp, out) < 0 ? -1 : 1;
}

} // namespace

void registerScriptWriters()
{
    websAspDefine("getImageSetting", getImageSetting);
    websAspDefine("getCBR_Ratio", getCBR_Ratio);
}

} // namespace page
