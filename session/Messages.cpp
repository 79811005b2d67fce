#include "session/Messages.h"

#include "res/StringTable.h"

#include <cstdio>
#include <utility>

namespace {
MessagePresenter& Presenter()
{
    static MessagePresenter presenter;
    return presenter;
}

// The line of the box being shown, until it is written.
std::string& PendingLine()
{
    static std::string line;
    return line;
}

// Shows one box, and writes its line as soon as the box is up, or after it.
void Show(std::string_view text, MessageIcon icon, std::string_view line)
{
    WriteMessageLine();
    if (!line.empty()) {
        PendingLine() = "Trelvo: ";
        PendingLine() += line;
        PendingLine() += '\n';
    }
    if (Presenter())
        Presenter()(std::string(text), icon);
    WriteMessageLine();
}
} // namespace

void SetMessagePresenter(MessagePresenter presenter)
{
    Presenter() = std::move(presenter);
}

void ShowLiteralMessage(std::string_view text, std::string_view line)
{
    Show(text, MessageIcon::None, line);
}

void ShowStringMessage(int id, std::string_view line)
{
    Show(StringTableText(id), MessageIcon::Warning, line);
}

void WriteMessageLine()
{
    std::string& line = PendingLine();
    if (line.empty())
        return;
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    line.clear();
}
