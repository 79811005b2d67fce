/*
 * Joins prefix, line and newline first, so one fwrite carries the whole report.
 */
#include "session/Problems.h"

#include <cstdio>
#include <string>

void StderrProblems::Report(std::string_view line)
{
    std::string text = "Trelvo: ";
    text += line;
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}
