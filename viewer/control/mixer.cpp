/*
 * Finds one volume control, that of a source feeding a sound device's speakers with a microphone
 * preferred, and reads and sets it through the Windows mixer API. Open tries the devices in turn
 * and keeps the handle, control id and range of the first whose volume can be read. GetValue and
 * SetValue depend on that handle and id, so they return false before Open and after Close.
 */
#include "mixer.h"

bool CMixer::Open()
{
    Close();
    const UINT devices = mixerGetNumDevs();
    for (UINT device = 0; device < devices; ++device) {
        HMIXER mixer = nullptr;
        // No callback: the control handles no mixer notifications.
        if (mixerOpen(&mixer, device, 0, 0, MIXER_OBJECTF_MIXER) != MMSYSERR_NOERROR)
            return false;
        MIXERCAPSW caps{};
        if (mixerGetDevCapsW(UINT_PTR(mixer), &caps, sizeof caps) != MMSYSERR_NOERROR) {
            // The handle is not in mixer_ yet, so Close would not release it.
            mixerClose(mixer);
            return false;
        }
        // Stored before the search because FindMicrophoneVolume and GetValue both work on the
        // member.
        mixer_ = mixer;
        DWORD value = 0;
        if (FindMicrophoneVolume() && GetValue(value))
            return true;
        // Also clears the control id, which the search may have set before the read failed.
        Close();
    }
    // Reached when no device qualifies, or there is none. True therefore does not promise a
    // control; GetValue tells.
    return true;
}

void CMixer::Close()
{
    if (mixer_)
        mixerClose(mixer_);
    mixer_ = nullptr;
    controlId_ = 0;
}

bool CMixer::FindMicrophoneVolume()
{
    HMIXEROBJ mixer = reinterpret_cast<HMIXEROBJ>(mixer_);
    MIXERLINEW speakers{};
    speakers.cbStruct = sizeof speakers;
    speakers.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    if (mixerGetLineInfoW(mixer, &speakers, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE) !=
        MMSYSERR_NOERROR)
        return false;
    MIXERLINEW source{};
    bool found = false;
    for (DWORD index = 0; index < speakers.cConnections; ++index) {
        // The previous query filled the structure, so it is reset before each request.
        source = {};
        source.cbStruct = sizeof source;
        source.dwDestination = speakers.dwDestination;
        source.dwSource = index;
        if (mixerGetLineInfoW(mixer, &source, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE) != MMSYSERR_NOERROR)
            return false;
        found = true;
        if (source.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE)
            break; // else the last source serves
    }
    if (!found)
        return false;
    MIXERCONTROLW control{};
    control.cbStruct = sizeof control;
    MIXERLINECONTROLSW controls{};
    controls.cbStruct = sizeof controls;
    controls.dwLineID = source.dwLineID;
    controls.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
    controls.cControls = 1;
    controls.cbmxctrl = sizeof control;
    controls.pamxctrl = &control;
    if (mixerGetLineControlsW(mixer, &controls, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE) !=
        MMSYSERR_NOERROR)
        return false;
    minimum_ = control.Bounds.dwMinimum;
    maximum_ = control.Bounds.dwMaximum;
    // Set only after every query succeeded; a failed search leaves the 0 from Close, which means
    // no control.
    controlId_ = control.dwControlID;
    return true;
}

namespace {

// The one-channel unsigned details of a control.
MIXERCONTROLDETAILS Details(DWORD controlId, MIXERCONTROLDETAILS_UNSIGNED& value)
{
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof details;
    details.dwControlID = controlId;
    // One channel treats the control as uniform, so setting it applies the same value to all its
    // channels.
    details.cChannels = 1;
    details.cbDetails = sizeof value;
    // Only the address is kept, so value must outlive the returned structure.
    details.paDetails = &value;
    return details;
}

} // namespace

bool CMixer::GetValue(DWORD& value) const
{
    if (!mixer_ || !controlId_)
        return false;
    MIXERCONTROLDETAILS_UNSIGNED detail{};
    MIXERCONTROLDETAILS details = Details(controlId_, detail);
    if (mixerGetControlDetailsW(reinterpret_cast<HMIXEROBJ>(mixer_), &details,
                                MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) != MMSYSERR_NOERROR)
        return false;
    value = detail.dwValue;
    return true;
}

bool CMixer::SetValue(DWORD value)
{
    if (!mixer_ || !controlId_)
        return false;
    MIXERCONTROLDETAILS_UNSIGNED detail{value};
    MIXERCONTROLDETAILS details = Details(controlId_, detail);
    // The value goes to the driver as given, without comparison to minimum_ and maximum_.
    return mixerSetControlDetails(reinterpret_cast<HMIXEROBJ>(mixer_), &details,
                                  MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE) == MMSYSERR_NOERROR;
}
