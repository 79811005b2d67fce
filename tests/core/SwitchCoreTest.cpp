// The switch's state shared between threads: presses and an input's actions, a flip that two
// threads race for, and the message word that a real-time thread reads.
#include "midi/SwitchCore.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(SwitchCore, AnInputChangesTheStateOnlyWhereItDiffersAndAPressAlwaysCounts)
{
    SwitchCore core;
    EXPECT_EQ(core.Side(), SwitchSide::Pre);
    EXPECT_EQ(core.Presses(), 0u) << "nothing pressed yet";
    struct Step
    {
        TriggerAction action;
        std::optional<SwitchSide> changed;
        SwitchSide side;
    };
    // The rows run in order on one core, so each expected side rests on the rows above it. Three
    // rows report a change, Flip, Pre and Flip, and those are the three presses counted below;
    // Learned and an action naming the current side leave both side and count alone.
    const Step steps[] = {
        {TriggerAction::Pre, std::nullopt, SwitchSide::Pre},
        {TriggerAction::Flip, SwitchSide::Post, SwitchSide::Post},
        {TriggerAction::Post, std::nullopt, SwitchSide::Post},
        {TriggerAction::Learned, std::nullopt, SwitchSide::Post},
        {TriggerAction::Pre, SwitchSide::Pre, SwitchSide::Pre},
        {TriggerAction::Flip, SwitchSide::Post, SwitchSide::Post},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(core.Apply(step.action), step.changed);
        EXPECT_EQ(core.Side(), step.side);
    }
    EXPECT_EQ(core.Presses(), 3u);
    core.Press(SwitchSide::Post);
    EXPECT_EQ(core.Side(), SwitchSide::Post);
    EXPECT_EQ(core.Presses(), 4u) << "a press of the side shown counts too";
}

TEST(SwitchCore, FlipsFromTwoThreadsAtOnceAreEachCarriedOut)
{
    SwitchCore core;
    constexpr int kFlips = 100'000; // per thread, even: the state ends where it began
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            // A flip has no current side to match, so it must report a change even under
            // contention. The assertion only leaves this thread's lambda; the joins below still
            // run.
            for (int i = 0; i < kFlips; ++i)
                ASSERT_TRUE(core.Apply(TriggerAction::Flip).has_value());
        });
    // Both threads must have ended before the totals are read, and destroying a joinable
    // std::thread would end the program.
    for (std::thread& thread : threads)
        thread.join();
    // One update lost between the threads would leave fewer than 200,000 presses.
    EXPECT_EQ(core.Presses(), 2u * kFlips);
    EXPECT_EQ(core.Side(), SwitchSide::Pre);
}

TEST(SwitchCore, KeepsTheMessageAndChannelItSends)
{
    SwitchCore core;
    EXPECT_EQ(core.Bytes(SwitchSide::Post), (MidiMessage{0xB0, 74, 127}));
    EXPECT_EQ(core.Bytes(SwitchSide::Pre), (MidiMessage{0xB0, 74, 0}));
    core.SetMessage({7, std::nullopt, 100}, 15);
    EXPECT_EQ(core.Message(), (SwitchMessage{7, std::nullopt, 100}));
    EXPECT_EQ(core.Channel(), 15);
    EXPECT_EQ(core.Bytes(SwitchSide::Pre), std::nullopt) << "PRE sends nothing";
    // The channel counts from 0 and fills the low four bits of the status, so 15 turns 0xB0 into
    // 0xBF.
    EXPECT_EQ(core.Bytes(SwitchSide::Post), (MidiMessage{0xBF, 7, 100}));
    core.SetMessage({127, 127, 0}, 0);
    EXPECT_EQ(core.Bytes(SwitchSide::Pre), (MidiMessage{0xB0, 127, 127}));
}
