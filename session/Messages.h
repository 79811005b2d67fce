// Message boxes: the only way the program tells the user of a problem. The core asks for them
// through a MessageBoxes handed to it; the windows give it the presenter that shows them. Each
// box that reports a problem is followed by one line for the person at the terminal, through
// the outlet for problems: what was tried, and what to do.
#pragma once

#include <functional>
#include <string>
#include <string_view>

class Problems;

// The texts of the two warnings about an output that could not be opened.
inline constexpr std::string_view kPortAllocatedText = "Midi Out port already allocated";
inline constexpr std::string_view kPortOpenErrorText = "Error on opening Midi Out port.";

enum class MessageIcon
{
    None,    // a literal text: the toolkit's default look
    Warning, // one of the warnings above: the exclamation icon
};

// Shows one modal box of \a text; calls \a shown once the box is on screen, and returns once
// it has closed.
using MessagePresenter = std::function<void(const std::string& text, MessageIcon icon,
                                            const std::function<void()>& shown)>;

class MessageBoxes
{
public:
    // Boxes shown by \a presenter (an empty one shows nothing), their lines told to \a problems.
    explicit MessageBoxes(Problems& problems, MessagePresenter presenter = {});

    void SetPresenter(MessagePresenter presenter) { presenter_ = std::move(presenter); }

    // Shows a modal box with a literal text and no icon of our choosing, followed by \a line
    // unless it is empty.
    void ShowLiteral(std::string_view text, std::string_view line = {});

    // Shows a modal box with warning \a text and the exclamation icon, followed by \a line.
    void ShowWarning(std::string_view text, std::string_view line);

    Problems& Outlet() const { return problems_; }

private:
    void Show(std::string_view text, MessageIcon icon, std::string_view line);
    // Tells the line of the box being shown, if it is not told yet.
    void TellLine();

    Problems& problems_;
    MessagePresenter presenter_;
    // The line of the box being shown, until it is told.
    std::string pending_;
};
