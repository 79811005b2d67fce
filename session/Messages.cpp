#include "session/Messages.h"

#include "session/Problems.h"

#include <utility>

MessageBoxes::MessageBoxes(Problems& problems, MessagePresenter presenter)
    : problems_(problems), presenter_(std::move(presenter))
{
}

void MessageBoxes::ShowLiteral(std::string_view text, std::string_view line)
{
    Show(text, MessageIcon::None, line);
}

void MessageBoxes::ShowWarning(std::string_view text, std::string_view line)
{
    Show(text, MessageIcon::Warning, line);
}

// Shows one box, and tells its line as soon as the box is up, or after it.
void MessageBoxes::Show(std::string_view text, MessageIcon icon, std::string_view line)
{
    TellLine();
    pending_ = line;
    if (presenter_)
        presenter_(std::string(text), icon, [this] { TellLine(); });
    TellLine();
}

void MessageBoxes::TellLine()
{
    if (pending_.empty())
        return;
    const std::string line = std::exchange(pending_, std::string());
    problems_.Report(line);
}
