// The "Midi settings" dialog: chooses the MIDI output (or none) and the channel, and below them
// the message: the controller and the values for PRE and POST, either of which may be none.
#pragma once

#include "midi/SwitchMessage.h"

#include <QDialog>

#include <string>
#include <vector>

class QComboBox;
class QPushButton;
class QSpinBox;

// The port that stands for a chosen output that the MIDI service does not list now: no entry
// is selected, and the port list shows its name.
inline constexpr int kPortNotListed = -2;

class MidiSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit MidiSettingsDialog(QWidget* parent = nullptr);

    // In and out: the device index, -1 for "(None)"; in, also kPortNotListed.
    int port = -1;
    // In: the chosen output's name when port is kPortNotListed.
    QString missingName;
    // In: the shown names of the outputs to list, empty where a name cannot be read.
    std::vector<std::string> outputs;
    // In and out: the channel, 0 to 15.
    int channel = 0;
    // In and out: the message the switch sends.
    SwitchMessage message;
    // Out: whether "OK" took the lists' choice, and whether the port list held one.
    bool chosen = false;
    bool portChosen = false;

    // Fills the lists and the message's row from port, outputs, channel and message, then runs
    // the dialog. Only "OK" changes port, channel and message.
    int exec() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FillLists();
    void TakeChoice();

    QComboBox* channelList_ = nullptr;
    QComboBox* portList_ = nullptr;
    QPushButton* ok_ = nullptr;
    QSpinBox* controller_ = nullptr;
    QSpinBox* preValue_ = nullptr;
    QSpinBox* postValue_ = nullptr;
};

// The entry that the port list shows for device \a index: its name, or a placeholder naming
// its position when the name cannot be read.
QString PortEntryText(int index, const std::string& name);
