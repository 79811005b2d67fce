// Configure > Midi input…: the source that works the switch, the trigger read from it (typed
// in, or learned from the next message), the trigger's mode and the output its feedback goes
// to. OK takes the choice; Cancel and Escape leave the service as it was, even after learning.
#pragma once

#include "midi/InputChoice.h"

#include <QDialog>

#include <memory>
#include <vector>

class MidiBackend;
class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;

class MidiInputDialog final : public QDialog
{
    Q_OBJECT

public:
    // Shows \a applied among the sources \a inputs and the outputs \a outputs as listed now, a
    // choice not listed among them as missing; learns on \a service (none: no learning).
    MidiInputDialog(MidiBackend* service, const InputChoice& applied, std::vector<MidiPort> inputs,
                    const std::vector<MidiPort>& outputs, QWidget* parent = nullptr);
    ~MidiInputDialog() override;

    // The choice the dialog shows: after OK, the one to apply.
    InputChoice Choice() const;

    // What the service holds once the dialog has closed, where learning has given it
    // anything: the source learned from stays open after OK where it is the one chosen.
    std::optional<InputChoice> Held() const { return learning_->Held(); }

    // Every way out, OK's too, stops learning and gives the service back what was applied.
    void done(int result) override;

private:
    // Starts learning from the chosen source, or stops it.
    void ToggleLearning();
    // Takes what was learned, once it has come.
    void PollLearning();
    // The trigger typed in, in words; the Learn button and its line as the learning stands.
    void ShowTrigger();
    void ShowLearning(const QString& state);
    // The typed entry set to \a trigger.
    void ShowTyped(const Trigger& trigger);
    QString SourceName() const;

    std::unique_ptr<TriggerLearning> learning_;
    QTimer* poll_ = nullptr;
    QComboBox* sources_ = nullptr;
    QLabel* words_ = nullptr;
    QPushButton* learn_ = nullptr;
    QLabel* learnState_ = nullptr;
    QComboBox* kind_ = nullptr;
    QSpinBox* number_ = nullptr;
    QComboBox* channel_ = nullptr;
    QButtonGroup* mode_ = nullptr;
    QComboBox* feedback_ = nullptr;
};

// The text of the entry for \a port in a list of ports: its shown name, else its stable name.
QString PortListText(const MidiPort& port);
