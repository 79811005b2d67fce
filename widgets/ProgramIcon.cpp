/*
 * Builds the pixmap and icon from XPM data compiled in.
 */
#include "widgets/ProgramIcon.h"

#include "res/trelvo.xpm"

QPixmap ProgramPixmap()
{
    return QPixmap(trelvo_xpm);
}

QIcon ProgramIcon()
{
    return QIcon(ProgramPixmap());
}
