// Where the program tells the person at the terminal what went wrong: one outlet, built in
// main and handed to the MIDI back ends, the settings and the command channel. The program
// points it at standard error; tests record what it is told.
#pragma once

#include <string_view>

//! The outlet for problems.
class Problems
{
public:
    virtual ~Problems() = default;

    //! Reports \a line: one line, without the program's name before it or a line end after
    //! it. Safe from any thread; never throws.
    virtual void Report(std::string_view line) = 0;
};

//! Writes each report to standard error as "Trelvo: " and the line, in one write.
class StderrProblems final : public Problems
{
public:
    void Report(std::string_view line) override;
};
