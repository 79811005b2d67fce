// Shows the program's message boxes with Qt.
#pragma once

#include "session/Messages.h"

#include <functional>
#include <string>

// A modal box with the caption "Trelvo", \a text and a single OK button, over the active window;
// \a shown runs once the box is on screen, to tell the box's line.
void ShowQtMessageBox(const std::string& text, MessageIcon icon,
                      const std::function<void()>& shown);
