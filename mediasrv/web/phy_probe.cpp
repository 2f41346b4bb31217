/*
 * Reads the state of a network port and packs it into one word of flags. The driver first names
 * the PHY, three of its registers are then read through the same request, and an EEPROM byte adds
 * the port type. A failed read ends the probe with an error code in place of a partial word.
 */
#include "phy_probe.h"

#include "board_requests.h"
#include "i2c_bus.h"

#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Standard registers, and the vendor register that holds the speed.
constexpr int kControlRegister = 0;
constexpr int kStatusRegister = 1;
constexpr int kSpeedRegister = 25;
constexpr unsigned kStatusLink = 0x0004;
constexpr unsigned kControlFullDuplex = 0x0100;
constexpr unsigned kControlAutoNegotiation = 0x1000;
constexpr unsigned kSpeed100 = 0x0001;

// The EEPROM byte whose bit 0x04 tells a fibre port.
constexpr uint8_t kPortTypeByte = 0xD8;
constexpr unsigned kPortTypeFibre = 0x04;

bool readRegister(int sock, ifreq& request, int reg, unsigned& value)
{
    // The MII data lies inside the request's union, so the PHY number filled in by SIOCGMIIPHY is
    // still there and only the register number changes between reads.
    auto* mii = reinterpret_cast<mii_ioctl_data*>(&request.ifr_ifru);
    mii->reg_num = static_cast<uint16_t>(reg);
    if (ioctl(sock, SIOCGMIIREG, &request) < 0) {
        fprintf(stderr, "SIOCGMIIREG on %s failed: %s\n", request.ifr_name, strerror(errno));
        return false;
    }
    value = mii->val_out;
    return true;
}

} // namespace

int detect_phy(int sock, const char* interfaceName)
{
    ifreq request{};
    // The request starts zeroed and the last byte is never copied over, so a name that is too long
    // is cut but stays terminated.
    strncpy(request.ifr_name, interfaceName, IFNAMSIZ - 1);
    if (ioctl(sock, SIOCGMIIPHY, &request) < 0) {
        fprintf(stderr, "SIOCGMIIPHY on %s failed: %s\n", interfaceName, strerror(errno));
        return kPhyMiiFailed;
    }
    unsigned status = 0, control = 0, speed = 0;
    if (!readRegister(sock, request, kStatusRegister, status) ||
        !readRegister(sock, request, kControlRegister, control) ||
        !readRegister(sock, request, kSpeedRegister, speed)) {
        return kPhyMiiFailed;
    }
    unsigned char portType = 0;
    if (i2c_safe_read(board::kEepromBus, board::kEepromAddress, kPortTypeByte, &portType) < 0)
        return kPhyEepromFailed;

    // For example, status 0x0004 and control 0x1100 give link up, full duplex and
    // auto-negotiation.
    int word = 0;
    if (status & kStatusLink)
        word |= kPhyLinkUp;
    if (control & kControlFullDuplex)
        word |= kPhyFullDuplex;
    if (speed & kSpeed100)
        word |= kPhy100Mbit;
    if (portType & kPortTypeFibre)
        word |= kPhyFibre;
    if (control & kControlAutoNegotiation)
        word |= kPhyAutoNegotiation;
    return word;
}
