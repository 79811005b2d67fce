// The press path: a real mouse click delivered to the window (offscreen platform) until the
// three bytes reach the MIDI back end, in the program's main window and in a bare Qt push
// button that hands the same bytes to the same back end.
//   bench_press trelvo|button PRESSES [--callgrind]
// Prints one JSON object: nanoseconds per press, resident set before and after.
#include "BenchSupport.h"
#include "app/SwitchDlg.h"
#include "midi/MidiOutput.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace {

struct Result
{
    double nsPerPress = 0;
    long rssBefore = 0, rssAfter = 0, sent = 0;
};

Result Press(QPushButton* button, long presses, bool callgrind, const CountingBackend& midi)
{
    for (int i = 0; i < 1000; ++i)
        QTest::mouseClick(button, Qt::LeftButton);
    Result result;
    result.rssBefore = ResidentKiB();
    const long sentBefore = midi.sent;
    if (callgrind)
        CALLGRIND_TOGGLE_COLLECT;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < presses; ++i)
        QTest::mouseClick(button, Qt::LeftButton);
    const auto end = std::chrono::steady_clock::now();
    if (callgrind)
        CALLGRIND_TOGGLE_COLLECT;
    result.nsPerPress = std::chrono::duration<double, std::nano>(end - start).count() / presses;
    result.rssAfter = ResidentKiB();
    result.sent = midi.sent - sentBefore;
    return result;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3)
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool trelvo = std::strcmp(argv[1], "trelvo") == 0;
    const long presses = std::atol(argv[2]);
    const bool callgrind = argc > 3 && std::strcmp(argv[3], "--callgrind") == 0;

    // The program keeps Trelvo.ini in its working folder: give it one of its own.
    const auto folder =
        std::filesystem::temp_directory_path() / ("trelvo-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    {
        std::ofstream(folder / "Trelvo.ini", std::ios::binary).write("\0\0", 2);
    }

    CountingBackend midi;
    SetMidiService(&midi);
    Result result;
    if (trelvo) {
        CSwitchDlg window;
        QTimer::singleShot(0, [&] {
            result = Press(window.findChild<QPushButton*>("switch"), presses, callgrind, midi);
            window.done(1);
        });
        window.exec();
    } else {
        QDialog window;
        auto* button = new QPushButton(QStringLiteral("PRE"), &window);
        button->setGeometry(10, 40, 160, 100);
        int value = 0;
        QObject::connect(button, &QPushButton::clicked, [&] {
            value = value == 0 ? 127 : 0;
            midi.Send({0xB0, 0x4A, static_cast<std::uint8_t>(value)});
        });
        window.show();
        QTimer::singleShot(0, [&] {
            result = Press(button, presses, callgrind, midi);
            window.done(1);
        });
        window.exec();
    }
    SetMidiService(nullptr);
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(folder);
    std::cout << "{\"ns_per_press\": " << result.nsPerPress
              << ", \"rss_before_kib\": " << result.rssBefore
              << ", \"rss_after_kib\": " << result.rssAfter << ", \"sent\": " << result.sent << "}"
              << std::endl;
    return result.sent == presses ? 0 : 1;
}
