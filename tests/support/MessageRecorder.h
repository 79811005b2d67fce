// Message boxes for a test: each box the program asks for is recorded, in order, instead of
// shown; their lines go to the outlet given.
#pragma once

#include "session/Messages.h"

#include <string>
#include <utility>
#include <vector>

class MessageRecorder
{
public:
    using Message = std::pair<std::string, MessageIcon>;

    explicit MessageRecorder(Problems& problems)
        : boxes_(problems, [this](const std::string& text, MessageIcon icon,
                                  const std::function<void()>& shown) {
              messages_.emplace_back(text, icon);
              shown();
          })
    {
    }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    // What the program is handed to show its boxes.
    MessageBoxes& Boxes() { return boxes_; }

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
    MessageBoxes boxes_;
};
