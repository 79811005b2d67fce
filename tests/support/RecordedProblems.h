// An outlet for problems that records each line, in order, from any thread.
#pragma once

#include "session/Problems.h"

#include <mutex>
#include <string>
#include <vector>

class RecordedProblems final : public Problems
{
public:
    void Report(std::string_view line) override
    {
        std::lock_guard lock(lock_);
        lines_.emplace_back(line);
    }

    std::vector<std::string> Lines() const
    {
        std::lock_guard lock(lock_);
        return lines_;
    }

    // The lines as the program writes them to standard error.
    std::string Text() const
    {
        std::string text;
        for (const std::string& line : Lines())
            text += "Trelvo: " + line + "\n";
        return text;
    }

    void Clear()
    {
        std::lock_guard lock(lock_);
        lines_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

// Recorded problems that last as long as the test program: a back end's thread that its
// service holds up is left behind, and may still tell of it after its test.
inline RecordedProblems& LastingProblems()
{
    static RecordedProblems problems;
    return problems;
}
