/*
 * Turns a stream of 16-bit words into whole commands. feed() gathers one command at a time in
 * current_, and complete() compares its parameter count with the one expectedParams() took from
 * the table. That state carries over between calls, so words must be fed in the order they were
 * sent.
 */
#include "command_parser.h"

namespace {

struct Entry {
    vc_command command;
    int params;
};

// Both are negative so that they can't be mistaken for a parameter count.
constexpr int kUnknownCommand = -1, kTextCommand = -2;

// The commands the simulated chip acts on and the parameter counts its hosts
// send (the driver and the library).
constexpr Entry kKnown[] = {
    {VC_CMD_VIDEO_ENCODER_START, 1},
    {VC_CMD_VIDEO_ENCODER_STOP, 1},
    {VC_CMD_VIDEO_DECODER_START, 1},
    {VC_CMD_VIDEO_DECODER_STOP, 1},
    {VC_CMD_DECODER_REPLY, 2},
    {VC_CMD_SET_FONT, 4},
    {VC_CMD_ENC_OSD_ON_OFF, 1},
    {VC_CMD_DISPLAY_STRING_ENC, kTextCommand},
    {VC_CMD_SET_INPUT_VIDEO_PARAMETER, 4},
    {VC_CMD_MOTION_DETECT_ON_OFF, 1},
    {VC_CMD_ENCODE_STANDARD, 1},
    {VC_CMD_RATE_CONTROL_MODE, 1},
    {VC_CMD_SET_QSCALE_CODE, 1},
    {VC_CMD_RATE_CONTROL_PARM_CBR, 1},
    {VC_CMD_GOP_STRUCTURE, 3},
    {VC_CMD_FORCE_I, 0},
    {VC_CMD_INPUT_VIDEO_SCALE_MODE, 2},
    {VC_CMD_ENCODE_REGION_INFO, 4},
    {VC_CMD_RECODING_FRAME_RATE_CONTROL, 2},
    {VC_CMD_MOTION_DETECTION_PARAMETER, 5},
    {VC_CMD_AUDIO_ENCODE_STANDARD, 1},
    {VC_CMD_ENC_AUDIO_PACKET_SIZE, 1},
};

// command() sets the channel to 0, so one table entry serves a command on every channel.
int expectedParams(const ChipCommand& c)
{
    for (const auto& e : kKnown)
        if (unsigned(e.command) == c.command())
            return e.params;
    return kUnknownCommand;
}

} // namespace

bool CommandParser::complete() const
{
    const auto& p = current_.params;
    // The length can be read only once the fourth parameter is there; with p[3] = 5 the command
    // ends at nine parameters.
    if (expected_ == kTextCommand)
        return p.size() >= 4 && p.size() == 4 + size_t(p[3]);
    return expected_ >= 0 && p.size() == size_t(expected_);
}

std::vector<ChipCommand> CommandParser::feed(uint16_t word)
{
    std::vector<ChipCommand> done;
    if (!(word & 0x8000)) {
        if (!pending_)
            return done; // a parameter without its command
        current_.params.push_back(word);
        if (complete()) {
            done.push_back(current_);
            pending_ = false;
        }
        return done;
    }
    // An unknown command stays pending only to swallow its parameters, and is dropped here.
    if (pending_ && expected_ != kUnknownCommand && !current_.params.empty()) {
        if (expected_ > 0)
            current_.params.resize(size_t(expected_), 0);
        done.push_back(current_);
    }
    pending_ = false;
    current_ = ChipCommand{word, {}};
    if (current_.isRequest()) {
        done.push_back(current_);
        return done;
    }
    expected_ = expectedParams(current_);
    if (expected_ == 0)
        done.push_back(current_);
    else
        pending_ = true;
    return done;
}
