// boardio: sets the simulated board's input lines and shows its outputs, for a
// person at a PC run or a test. Works on the device root named by NUVRA_ROOT.
//
//   boardio                         show every line
//   boardio LINE 0|1                set an input: di1, di2, power1, power2, audiotest
// Exit status: 0 done, 1 the board simulation is missing, 2 a malformed command.
#include "board_requests.h"
#include "board_sim.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using boardsim::DigitalIoState;

struct InputLine {
    const char* name;
    bool inSwitches; // else a bit of the raw input word
    uint32_t bit;
};

const InputLine kInputs[] = {
    {"di1", false, boardsim::digitalInputBit(1)},    {"di2", false, boardsim::digitalInputBit(2)},
    {"power1", false, boardsim::powerInputBit(1)},   {"power2", false, boardsim::powerInputBit(2)},
    {"audiotest", true, boardsim::kAudioTestActive},
};

int usage()
{
    std::fprintf(stderr, "usage: boardio [di1|di2|power1|power2|audiotest 0|1]\n");
    return 2;
}

int show()
{
    DigitalIoState state;
    if (!boardsim::loadDigitalIo(state)) {
        std::fprintf(stderr, "boardio: no simulated /dev/dumbio in this device root\n");
        return 1;
    }
    for (const InputLine& line : kInputs) {
        uint32_t word = line.inSwitches ? uint32_t(state.switches) : uint32_t(state.inputWord);
        std::printf("%s=%d\n", line.name, (word & line.bit) ? 1 : 0);
    }
    const uint32_t closed = state.relaysClosed;
    const uint32_t outputs = state.outputWord;
    std::printf("relay1=%s\nrelay2=%s\n", (closed & 1) ? "closed" : "open", (closed & 2) ? "closed" : "open");
    std::printf("ptzled=%s\nfaultled=%s\n", (outputs & (1u << board::kPtzLedBit)) ? "off" : "on",
                (outputs & (1u << board::kFaultLedBit)) ? "off" : "on");
    std::printf("outputs=0x%08X\n", outputs);
    return 0;
}

int set(const InputLine& line, bool high)
{
    bool ok = boardsim::updateDigitalIo([&](DigitalIoState& state) {
        be32& word = line.inSwitches ? state.switches : state.inputWord;
        word = high ? uint32_t(word) | line.bit : uint32_t(word) & ~line.bit;
    });
    if (!ok) {
        std::fprintf(stderr, "boardio: no simulated /dev/dumbio in this device root\n");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 1)
        return show();
    if (argc != 3 || (std::strcmp(argv[2], "0") != 0 && std::strcmp(argv[2], "1") != 0))
        return usage();
    for (const InputLine& line : kInputs)
        if (std::string(argv[1]) == line.name)
            return set(line, argv[2][0] == '1');
    return usage();
}
