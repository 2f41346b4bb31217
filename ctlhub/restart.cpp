/*
 * Keeps one restart level for the whole process; CheckRestart acts on it once and clears it, so a
 * later pass does not start haltdog again.
 */
#include "restart.h"

#include "process_control.h"
#include "store_owner.h"
#include "tool_paths.h"

#include <cstdio>
#include <unistd.h>

namespace hub {

int& restartLevel()
{
    static int level = kRestartNone;
    return level;
}

void CheckRestart()
{
    if (restartLevel() == kRestartDevice) {
        std::printf("All  Restart....may dan geo gu e\n");
        sleep(2);
        startBackground({tool::kHaltDog});
    } else {
        my_printf("No Need Restart....\n");
    }
    restartLevel() = kRestartNone;
}

} // namespace hub
