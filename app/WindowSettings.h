// The window's own settings, kept by Qt in the user's settings apart from Trelvo.ini: on
// Linux ~/.config/Trelvo/Trelvo.conf, on Windows the registry.
#pragma once

#include "midi/SwitchMessage.h"
#include "midi/InputChoice.h"

#include <QByteArray>
#include <QKeySequence>
#include <QSettings>

class WindowSettings
{
public:
    WindowSettings();

    // The window's geometry as saveGeometry() gave it; empty when none was saved.
    QByteArray Geometry() const;
    void SetGeometry(const QByteArray& geometry);

    // Whether the window was full screen, whether it stayed on top, and whether the switch
    // had its dark stage looks; false when unsaved.
    bool FullScreen() const;
    void SetFullScreen(bool on);
    bool StayOnTop() const;
    void SetStayOnTop(bool on);
    bool DarkStage() const;
    void SetDarkStage(bool on);

    // The key that flips the switch from anywhere; empty for none.
    QKeySequence Hotkey() const;
    void SetHotkey(const QKeySequence& key);

    // The message the switch sends: the controller, and the value for PRE and for POST, each
    // "none" where that state sends nothing. A key unsaved or not valid reads as its default.
    SwitchMessage Message() const;
    void SetMessage(const SwitchMessage& message);
    // The MIDI input: its source, trigger, mode and feedback output, the ports with their
    // services; a trigger or mode that cannot be read is the default one.
    InputChoice MidiInput() const;
    void SetMidiInput(const InputChoice& choice);

private:
    QSettings settings_;
};
