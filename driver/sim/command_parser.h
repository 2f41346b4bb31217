#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// One command as the chip received it on RX.
struct ChipCommand {
    uint16_t word = 0;
    std::vector<uint16_t> params;
    unsigned group() const { return (word >> 11) & 0xF; }
    unsigned channel() const { return (word >> 7) & 0xF; }
    unsigned id() const { return (word >> 1) & 0x3F; }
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
