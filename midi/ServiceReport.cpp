/*
 * Joins prefix, text and newline in a buffer before writing and flushing it.
 */
#include "midi/ServiceReport.h"

#include <cstdio>
#include <string>

void ReportMidiProblem(std::string_view line)
{
    std::string text = "Trelvo: ";
    text += line;
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}
