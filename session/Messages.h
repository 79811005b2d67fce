// Message boxes: the only way the program tells the user of a problem. The core asks for them
// through a MessageBoxes handed to it; the windows give it the presenter that shows them. Each
// box that reports a problem is followed by one line for the person at the terminal, through
// the outlet for problems: what was tried, and what to do.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// Opens one box of \a text over the main window and returns at once, with what closes it;
// calls \a shown once the box is on screen, and \a closed once it has closed, by a click or
// by that closer.
using MessageOpener = std::function<std::function<void()>(
    const std::string& text, MessageIcon icon, std::function<void()> shown,
    std::function<void()> closed)>;

// A box asked for while the boxes are held, and the line that follows it.
struct HeldMessage
{
    std::string text;
    MessageIcon icon = MessageIcon::None;
    std::string line;
};

class MessageBoxes
{
public:
    // Boxes shown by \a presenter (an empty one shows nothing), their lines told to \a problems.
    explicit MessageBoxes(Problems& problems, MessagePresenter presenter = {});

    void SetPresenter(MessagePresenter presenter) { presenter_ = std::move(presenter); }
    void SetOpener(MessageOpener opener) { opener_ = std::move(opener); }

    // Keeps the boxes asked for from now on, unshown and their lines untold, until Release.
    void Hold() { holding_ = true; }
    // Shows boxes as they are asked for again; returns those held, in order.
    std::vector<HeldMessage> Release();

    // Opens \a box without waiting for it, through the opener; its line is told once it is up.
    // Calls \a closed once it has closed; returns what closes it. Without an opener the
    // presenter shows it, and it has closed on return.
    std::function<void()> Open(const HeldMessage& box, std::function<void()> closed);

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
    MessageOpener opener_;
    bool holding_ = false;
    std::vector<HeldMessage> held_;
    // The line of the box being shown, until it is told.
    std::string pending_;
};
