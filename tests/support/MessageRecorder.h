// Records the message boxes the program asks for, in order, instead of showing them.
#pragma once

#include "session/Messages.h"

#include <string>
#include <utility>
#include <vector>

class MessageRecorder
{
public:
    using Message = std::pair<std::string, MessageIcon>;

    MessageRecorder()
    {
        // The presenter holds this recorder's address, which is why the recorder cannot be copied
        // and has to outlive every message shown through it.
        SetMessagePresenter([this](const std::string& text, MessageIcon icon) {
            messages_.emplace_back(text, icon);
        });
    }
    // Takes the presenter away before messages_ is destroyed. It leaves an empty one, not
    // whichever was set before this recorder.
    ~MessageRecorder() { SetMessagePresenter({}); }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    const std::vector<Message>& Messages() const { return messages_; }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const auto& message : messages_)
            texts.push_back(message.first);
        return texts;
    }
    void Clear() { messages_.clear(); }

private:
    std::vector<Message> messages_;
};
