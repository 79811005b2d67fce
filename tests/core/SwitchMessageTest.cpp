// The message the switch sends for each state: today's control change 74 by default, another
// controller and values, and a state that sends nothing.
#include "midi/SwitchMessage.h"

#include <gtest/gtest.h>

using Bytes = std::optional<std::array<std::uint8_t, 3>>;

TEST(SwitchMessage, GivesTheBytesForAStateOnAChannel)
{
    struct Case
    {
        SwitchMessage message;
        int channel;
        Bytes pre, post;
    };
    const Case cases[] = {
        // The defaults: the control change that the switch sends today.
        {{}, 0, Bytes{{0xB0, 74, 0}}, Bytes{{0xB0, 74, 127}}},
        {{}, 15, Bytes{{0xBF, 74, 0}}, Bytes{{0xBF, 74, 127}}},
        {{80, 10, 90}, 3, Bytes{{0xB3, 80, 10}}, Bytes{{0xB3, 80, 90}}},
        {{0, std::nullopt, 127}, 0, std::nullopt, Bytes{{0xB0, 0, 127}}},
        {{127, 0, std::nullopt}, 0, Bytes{{0xB0, 127, 0}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        EXPECT_EQ(c.message.Bytes(SwitchSide::Pre, c.channel), c.pre);
        EXPECT_EQ(c.message.Bytes(SwitchSide::Post, c.channel), c.post);
    }
}

TEST(SwitchMessage, IsValidOnlyWithinMidisRange)
{
    EXPECT_TRUE(SwitchMessage{}.Valid());
    EXPECT_TRUE((SwitchMessage{127, std::nullopt, std::nullopt}.Valid()));
    EXPECT_FALSE((SwitchMessage{128, 0, 127}.Valid()));
    EXPECT_FALSE((SwitchMessage{74, 128, 127}.Valid()));
    EXPECT_FALSE((SwitchMessage{74, 0, 200}.Valid()));
}
