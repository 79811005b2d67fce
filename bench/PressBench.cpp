// The press path: a real mouse click delivered to the window (offscreen platform) until the
// three bytes reach the MIDI back end and the switch shows its new text, in the program's main
// window and in a bare Qt push button of the switch's size and font that flips its text
// between the same two words and hands the same bytes to the same back end: the least any
// switch with a label must do.
//   bench_press trelvo|button|both ROUNDS PRESSES [--painted] [--callgrind]
// Both windows are open in either case; the rounds of the chosen ones alternate, each round
// PRESSES clicks. Without --painted, neither window has been exposed yet, so that a press
// paints nothing and the figure is the press path alone; with it, each press paints the
// button down and up, as on a screen. With --callgrind, callgrind counts the rounds only.
// Prints one JSON object: nanoseconds per press of each round, and the resident set's growth
// over the program's rounds.
#include "BenchSupport.h"
#include "app/MainWindow.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

namespace {

constexpr int kWarmUpPresses = 1000;

struct Round
{
    double nsPerPress = 0;
    long rssGrowth = 0, sent = 0;
};

// Clicks \a button \a presses times.
Round Press(QPushButton* button, long presses, const CountingBackend& midi, bool painted,
            bool callgrind)
{
    if (painted) {
        // Its window active and the paints that earlier rounds left waiting done.
        QApplication::setActiveWindow(button->window());
        QCoreApplication::processEvents();
    }
    Round round;
    const long rssBefore = ResidentKiB();
    const long sentBefore = midi.sent;
    if (callgrind)
        CALLGRIND_TOGGLE_COLLECT;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < presses; ++i)
        QTest::mouseClick(button, Qt::LeftButton);
    const auto end = std::chrono::steady_clock::now();
    if (callgrind)
        CALLGRIND_TOGGLE_COLLECT;
    round.nsPerPress = std::chrono::duration<double, std::nano>(end - start).count() / presses;
    round.rssGrowth = ResidentKiB() - rssBefore;
    round.sent = midi.sent - sentBefore;
    return round;
}

void PrintRounds(const char* name, const std::vector<Round>& rounds)
{
    std::cout << "\"" << name << "_ns_per_press\": [";
    for (std::size_t i = 0; i < rounds.size(); ++i)
        std::cout << (i ? ", " : "") << rounds[i].nsPerPress;
    std::cout << "]";
}

bool Exposed(const QWidget* widget)
{
    return widget->window()->windowHandle() && widget->window()->windowHandle()->isExposed();
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 4)
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string mode = argv[1];
    const long rounds = std::atol(argv[2]);
    const long presses = std::atol(argv[3]);
    bool painted = false, callgrind = false;
    for (int i = 4; i < argc; ++i) {
        painted = painted || std::strcmp(argv[i], "--painted") == 0;
        callgrind = callgrind || std::strcmp(argv[i], "--callgrind") == 0;
    }
    const bool program = mode == "trelvo" || mode == "both";
    const bool bare = mode == "button" || mode == "both";
    if (rounds < 1 || presses < 1 || !(program || bare))
        return 2;

    // The program keeps Trelvo.ini in its working folder: give it one of its own.
    const auto folder =
        std::filesystem::temp_directory_path() / ("trelvo-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    {
        std::ofstream(folder / "Trelvo.ini", std::ios::binary).write("\0\0", 2);
    }

    CountingBackend programMidi, bareMidi;
    std::vector<Round> programRounds, bareRounds;
    bool exposedAsAsked = true;
    {
        ProgramParts parts(programMidi);
        MainWindow window(parts.Parts());
        // A timer due at once runs before the window system's first events, the exposure
        // among them.
        QTimer::singleShot(0, [&] {
            auto* theSwitch = window.findChild<QPushButton*>(QStringLiteral("switch"));
            BareSwitch baseline(*theSwitch, [&bareMidi](std::uint8_t value) {
                bareMidi.Send({0xB0, 0x4A, value});
            });
            if (painted) {
                exposedAsAsked = QTest::qWaitForWindowExposed(theSwitch->window()) &&
                                 QTest::qWaitForWindowExposed(baseline.Button()->window());
            } else {
                exposedAsAsked = !Exposed(theSwitch) && !Exposed(baseline.Button());
            }
            // Both in the same state, with the same two words shown, before either is measured.
            for (int i = 0; i < kWarmUpPresses; ++i) {
                QTest::mouseClick(theSwitch, Qt::LeftButton);
                QTest::mouseClick(baseline.Button(), Qt::LeftButton);
            }
            for (long i = 0; exposedAsAsked && i < rounds; ++i) {
                // Who goes first alternates, so that neither always follows the other.
                const bool programFirst = i % 2 == 0;
                for (int turn = 0; turn < 2; ++turn) {
                    if ((turn == 0) == programFirst) {
                        if (program)
                            programRounds.push_back(
                                Press(theSwitch, presses, programMidi, painted, callgrind));
                    } else if (bare) {
                        bareRounds.push_back(
                            Press(baseline.Button(), presses, bareMidi, painted, callgrind));
                    }
                }
            }
            window.done(1);
        });
        window.exec();
    }
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(folder);
    if (!exposedAsAsked) {
        std::cerr << (painted ? "a window was not exposed\n" : "a window was exposed early\n");
        return 1;
    }

    long growth = 0;
    bool allSent = true;
    for (const Round& round : programRounds) {
        growth += round.rssGrowth;
        allSent = allSent && round.sent == presses;
    }
    for (const Round& round : bareRounds)
        allSent = allSent && round.sent == presses;
    std::cout << "{";
    PrintRounds("trelvo", programRounds);
    std::cout << ", ";
    PrintRounds("button", bareRounds);
    std::cout << ", \"rss_growth_kib\": " << growth << ", \"all_sent\": " << std::boolalpha
              << allSent << "}" << std::endl;
    return allSent ? 0 : 1;
}
