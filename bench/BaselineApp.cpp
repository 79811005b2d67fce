// The start-up baseline: a bare Qt dialog of the main window's size that opens the same MIDI
// client and counts the outputs, and nothing else.
#include "widgets/DialogUnits.h"
#include "midi/PlatformMidiBackend.h"

#include <QApplication>
#include <QDialog>
#include <QMenuBar>
#include <QVBoxLayout>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // JACK's memory locked as any JACK client has libjack lock it.
    const auto midi = CreatePlatformMidiBackend(JackMemory::LockedAtOpen);
    const int outputs = midi->Count();
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Baseline %1").arg(outputs));
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setMenuBar(new QMenuBar(&dialog));
    auto* client = new QWidget(&dialog);
    client->setFixedSize(DialogUnits(dialog.font()).Size(123, 121));
    layout->addWidget(client);
    return dialog.exec();
}
