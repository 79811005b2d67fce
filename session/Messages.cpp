#include "session/Messages.h"

#include "res/StringTable.h"

#include <utility>

namespace {
MessagePresenter& Presenter()
{
    static MessagePresenter presenter;
    return presenter;
}
} // namespace

void SetMessagePresenter(MessagePresenter presenter)
{
    Presenter() = std::move(presenter);
}

void ShowLiteralMessage(std::string_view text)
{
    if (Presenter())
        Presenter()(std::string(text), MessageIcon::None);
}

void ShowStringMessage(int id)
{
    if (Presenter())
        Presenter()(std::string(StringTableText(id)), MessageIcon::Warning);
}
