#include "command_parser.h"

namespace {

struct Entry {
    unsigned group, id;
    int params;
};

constexpr int kUnknownCommand = -1, kTextCommand = -2;

// The commands the simulated chip acts on and the parameter counts its hosts
// send (the driver and the library).
constexpr Entry kKnown[] = {
    {1, 2, 1},  {1, 3, 1},                                            // encoder start, stop
    {2, 2, 1},  {2, 3, 1},  {2, 48, 2},                               // decoder start, stop, reply
    {3, 33, 4}, {3, 48, 1}, {3, 50, kTextCommand},                    // font, encoder OSD, text
    {4, 1, 4},  {4, 21, 1},                                           // input video, motion on/off
    {5, 3, 1},  {5, 4, 1},  {5, 5, 1},  {5, 6, 1},  {5, 7, 3},  {5, 8, 0},
    {5, 34, 2}, {5, 35, 4}, {5, 36, 2}, {5, 38, 5},                   // encoder channel
    {6, 1, 1},  {6, 16, 1},                                           // audio standard, packet size
};

int expectedParams(uint16_t word)
{
    unsigned group = (word >> 11) & 0xF, id = (word >> 1) & 0x3F;
    for (const auto& e : kKnown)
        if (e.group == group && e.id == id)
            return e.params;
    return kUnknownCommand;
}

} // namespace

bool CommandParser::complete() const
{
    const auto& p = current_.params;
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
    expected_ = expectedParams(word);
    if (expected_ == 0)
        done.push_back(current_);
    else
        pending_ = true;
    return done;
}
