#pragma once
#include "vcodec_commands.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// One command as the chip received it on RX.
struct ChipCommand {
    uint16_t word = 0;
    std::vector<uint16_t> params;
    // The command's word for channel 0, as named in vcodec_commands.h.
    unsigned command() const { return VC_COMMAND_WORD(VC_COMMAND_GROUP(word), 0, VC_COMMAND_ID(word)); }
    unsigned channel() const { return VC_COMMAND_CHANNEL(word); }
    bool isRequest() const { return !(word & 1); }
};

// Splits the RX word stream into commands. A word with bit 15 set begins a
// command (every parameter the host sends is below 0x8000); a command the
// chip knows is complete after its parameter count, or when the next command
// begins early (missing parameters read 0). Text commands carry their length
// as the fourth parameter. Requests (bit 0 clear) have no parameters.
class CommandParser {
public:
    // Returns the commands completed by this word.
    std::vector<ChipCommand> feed(uint16_t word);
    void reset() { pending_ = false; }

private:
    bool complete() const;

    bool pending_ = false;
    int expected_ = 0;
    ChipCommand current_;
};
