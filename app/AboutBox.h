// The "About Trelvo" box: the program's icon, name, version and credits.
#pragma once

#include <QDialog>

class CAboutBox : public QDialog
{
    Q_OBJECT

public:
    explicit CAboutBox(QWidget* parent = nullptr);
};
