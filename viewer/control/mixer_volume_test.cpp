#include "mixer_volume.h"

#include <gtest/gtest.h>

TEST(MicrophoneVolume, IsTheSlidersPositionInMixerStepsWithinTheControlsRange)
{
    struct Case {
        int position;
        uint32_t minimum, maximum, volume;
    } cases[] = {
        {50, 0, 65535, 33050},  // the middle of the slider
        {1, 0, 65535, 661},     // its start
        {99, 0, 65535, 65439},  // the last step below the maximum
        {100, 0, 65535, 65535}, // 66100 is more than the control takes
        {1, 1000, 65535, 1000}, // below a control's minimum
        {0, 0, 65535, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MicrophoneVolume(c.position, c.minimum, c.maximum), c.volume) << "position " << c.position;
}
