/*
 * Answers each query with its own open of the EEPROM node and one read request; nothing is cached.
 * The caller's buffer is written only after the request has succeeded, so it keeps its content on
 * failure.
 */
#include "board_eeprom.h"

#include "board_node.h"
#include "board_requests.h"

#include <cstdio>
#include <cstring>

using namespace eepromfields;

namespace {

int readEeprom(uint8_t address, uint32_t count, uint8_t* out)
{
    BoardNode eeprom(board::kEepromNode);
    if (!eeprom.isOpen()) {
        std::printf("open device file error\n");
        return -1;
    }
    board::EepromRequest request{};
    request.count = count;
    request.address = address;
    if (eeprom.request(board::kEepromReadRequest, &request) < 0) {
        std::printf("iotcl error\n");
        return -1;
    }
    std::memcpy(out, request.data, count);
    return 0;
}

int readText(uint8_t address, char* out)
{
    uint8_t text[kTextLength];
    if (readEeprom(address, kTextLength, text) < 0)
        return -1;
    // A text of 60 characters has no terminator in the EEPROM. strnlen then stops at 60 and the
    // terminator goes to out[60], the 61st byte.
    size_t n = strnlen(reinterpret_cast<const char*>(text), kTextLength);
    std::memcpy(out, text, n);
    out[n] = '\0';
    return 0;
}

} // namespace

int eeprom_getModelName(char* out) { return readText(kModelNameAddress, out); }
int eeprom_getModelDesc(char* out) { return readText(kModelDescriptionAddress, out); }

int eeprom_getMemorySize(int32_t* out)
{
    uint8_t code;
    if (readEeprom(kMemorySizeAddress, 1, &code) < 0)
        return -1;
    *out = code;
    return 0;
}
