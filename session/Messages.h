// Message boxes: the only way the program reports anything to the user. The core asks for
// them here; the windowing layer installs the presenter that actually shows them. Each box
// that reports a problem is followed by one line on standard error for the person at the
// terminal: what was tried, and what to do.
#pragma once

#include <functional>
#include <string>
#include <string_view>

enum class MessageIcon
{
    None,    // a literal text: the toolkit's default look
    Warning, // a string-table text: the exclamation icon
};

using MessagePresenter = std::function<void(const std::string& text, MessageIcon icon)>;

// Installs the function that shows message boxes; an empty one shows nothing.
void SetMessagePresenter(MessagePresenter presenter);

// Shows a modal box with a literal text and no icon of our choosing, followed by "Trelvo: "
// and \a line on standard error unless \a line is empty.
void ShowLiteralMessage(std::string_view text, std::string_view line = {});

// Shows a modal box with string-table text \a id and the exclamation icon, followed by
// "Trelvo: " and \a line on standard error.
void ShowStringMessage(int id, std::string_view line);

// Writes the line of the box being shown, if it is not written yet: a presenter calls it once
// its box is on screen; otherwise it is written when the box has closed.
void WriteMessageLine();
