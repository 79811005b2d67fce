// Shows the program's message boxes with Qt.
#pragma once

#include "session/Messages.h"

#include <functional>
#include <string>

// A modal box with the caption "Trelvo", \a text and a single OK button, over the active window;
// \a shown runs once the box is on screen, to tell the box's line.
void ShowQtMessageBox(const std::string& text, MessageIcon icon,
                      const std::function<void()>& shown);

// The same box, window-modal over the main window, opened without waiting for it (a
// MessageOpener): \a shown runs once it is on screen, \a closed once it has closed.
std::function<void()> OpenQtMessageBox(const std::string& text, MessageIcon icon,
                                       std::function<void()> shown,
                                       std::function<void()> closed);
