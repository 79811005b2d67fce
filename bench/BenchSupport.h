// Small pieces the benchmark programs share: a MIDI service that only counts, a bare switch,
// the process's resident set, and JSON output.
#pragma once

#include "app/MainWindow.h"
#include "midi/MidiBackend.h"
#include "midi/OutputOwner.h"
#include "midi/SwitchState.h"
#include "session/Messages.h"
#include "session/Problems.h"
#include "settings/SettingsFile.h"

#include <QDialog>
#include <QPushButton>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

// Takes every message and only counts it: the press path's end, with nothing after it.
class CountingBackend final : public MidiBackend
{
public:
    std::vector<MidiPort> Outputs() override
    {
        return {{"counter", "counter", PortDirection::Output, "counter", 0}};
    }
    OpenResult Open(const MidiPort&) override { return OpenResult::Opened; }
    void Send(const MidiMessage& message) override
    {
        ++sent;
        last = message;
    }
    bool Reachable() override { return true; }
    void Close() override {}

    long sent = 0;
    MidiMessage last{};
};

// The parts of a run as main builds them, over \a service, problems on standard error and
// message boxes shown by \a presenter (none when empty).
class ProgramParts
{
public:
    explicit ProgramParts(MidiBackend& service, MessagePresenter presenter = {})
        : messages(problems, std::move(presenter)), output(&service, messages)
    {
    }

    RunParts Parts() { return {output, toggle, settings, messages}; }

    StderrProblems problems;
    MessageBoxes messages;
    OutputOwner output;
    SwitchState toggle{output};
    Settings settings{output, problems};
};

// The baseline switch: a bare push button in a bare dialog, of the program's switch's size
// and font, that does what the switch must do: hands the new value to \a send, then shows it.
class BareSwitch
{
public:
    BareSwitch(const QPushButton& model, std::function<void(std::uint8_t value)> send)
    {
        window_.resize(model.window()->size());
        button_ = new QPushButton(QStringLiteral("PRE"), &window_);
        button_->setGeometry(model.geometry());
        button_->setFont(model.font());
        QObject::connect(button_, &QPushButton::clicked, [this, send = std::move(send)] {
            value_ = value_ == 0 ? 127 : 0;
            send(static_cast<std::uint8_t>(value_));
            button_->setText(value_ != 0 ? QStringLiteral("POST") : QStringLiteral("PRE"));
        });
        window_.show();
    }

    QPushButton* Button() const { return button_; }

private:
    QDialog window_;
    QPushButton* button_ = nullptr;
    int value_ = 0;
};

// The resident set of this process, in KiB.
inline long ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}
