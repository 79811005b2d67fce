// Message boxes: the only way the program reports anything to the user. The core asks for
// them here; the windowing layer installs the presenter that actually shows them.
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

// Shows a modal box with a literal text and no icon of our choosing.
void ShowLiteralMessage(std::string_view text);

// Shows a modal box with string-table text \a id and the exclamation icon.
void ShowStringMessage(int id);
