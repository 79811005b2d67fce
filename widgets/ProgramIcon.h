// The program's icon, for its windows and the About box.
#pragma once

#include <QIcon>
#include <QPixmap>

// The 32 x 32, 16-colour image.
QPixmap ProgramPixmap();
QIcon ProgramIcon();
