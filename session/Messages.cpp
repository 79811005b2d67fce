/*
 * Shows message boxes and tells each box's line once, however the box ends. Boxes pass through
 * Show, which queues them while held, or through Open, which uses the opener when there is one.
 * Show keeps the untold line in pending_, whereas each opened box carries its own.
 */
#include "session/Messages.h"

#include "session/Problems.h"

#include <memory>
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
    if (holding_) {
        held_.push_back({std::string(text), icon, std::string(line)});
        return;
    }
    // An earlier box may still have its line untold; tell it before pending_ is overwritten.
    TellLine();
    pending_ = line;
    if (presenter_)
        presenter_(std::string(text), icon, [this] { TellLine(); });
    // Covers a missing presenter, or one that never called back; otherwise pending_ is already
    // empty.
    TellLine();
}

void MessageBoxes::TellLine()
{
    if (pending_.empty())
        return;
    const std::string line = std::exchange(pending_, std::string());
    problems_.Report(line);
}

std::vector<HeldMessage> MessageBoxes::Release()
{
    holding_ = false;
    return std::exchange(held_, {});
}

std::function<void()> MessageBoxes::Open(const HeldMessage& box, std::function<void()> closed)
{
    if (!opener_) {
        Show(box.text, box.icon, box.line);
        if (closed)
            closed();
        return [] {};
    }
    TellLine();
    // Told once the box is up, or as it closes should it close before that.
    auto line = std::make_shared<std::string>(box.line);
    // Both callbacks share one string, so whichever runs first empties it.
    const auto tell = [this, line] {
        if (!line->empty())
            problems_.Report(std::exchange(*line, std::string()));
    };
    return opener_(box.text, box.icon, tell, [tell, closed = std::move(closed)] {
        tell();
        if (closed)
            closed();
    });
}
