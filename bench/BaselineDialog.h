// The start-up baselines' window: a bare Qt dialog of the main window's size, with a menu bar,
// titled with the number of outputs its MIDI client counted.
#pragma once

#include "widgets/DialogUnits.h"

#include <QDialog>
#include <QMenuBar>
#include <QVBoxLayout>

// Shows it and runs it until it is closed; its result.
inline int RunBaselineDialog(int outputs)
{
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
