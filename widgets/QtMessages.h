// Shows the program's message boxes with Qt.
#pragma once

#include "session/Messages.h"

#include <string>

// A modal box with the caption "Trelvo", \a text and a single OK button, over the active window;
// the box's line on standard error is written once the box is on screen.
void ShowQtMessageBox(const std::string& text, MessageIcon icon);
