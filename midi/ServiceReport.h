// One line on standard error for the person at the terminal: why an output could not be
// opened, or that a MIDI service was lost. Safe to call from a MIDI service's own threads.
#pragma once

#include <string_view>

// Writes "Trelvo: " and \a line as one line, in one write.
void ReportMidiProblem(std::string_view line);
