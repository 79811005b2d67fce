// The line under the switch that says where a press goes: the output's name and the channel,
// shortened in the middle where it does not fit, whole for screen readers.
#pragma once

#include <QLabel>

class DestinationLine final : public QLabel
{
public:
    explicit DestinationLine(QWidget* parent = nullptr);

    // Names \a output (empty for none) and \a channel, 1 to 16.
    void Show(const QString& output, int channel);

    // Paints it light on a dark ground (\a on), as the dark stage's switch is, or in the palette.
    void SetDarkStage(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The line's text: "synth:in · channel 5", or "no MIDI output · channel 5".
QString DestinationText(const QString& output, int channel);
