#include "media_appliers.h"

#include "apply_pass.h"
#include "store_owner.h"

namespace hub {
namespace {

void commitNamedSection(const char* name)
{
    tag_IniElement* section = store().findSection(name, true);
    if (section != nullptr)
        NothingToDo(section);
}

} // namespace

void initial_vcodec(const char*) {}

void Reset_VCODEC() {}

void Video_Setting(tag_IniElement* section) { NothingToDo(section); }

void VideoText_Setting() {}

void Image_Setting() { commitNamedSection("image"); }

void MotionDetection_Setting() { commitNamedSection("motiondetect"); }

void Audio_Setting() { commitNamedSection("audio"); }

} // namespace hub
