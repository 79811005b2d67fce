// Text that tests against real MIDI services compare: what the program wrote on standard
// error, line by line, and the control changes that a run of presses sends.
#pragma once

#include <sstream>
#include <string>
#include <vector>

// The lines of \a text.
inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// \a count presses of the switch on channel 1 from its start, each as its bytes in
// lower-case hex: "b0 4a 7f", then "b0 4a 00", and so on.
inline std::vector<std::string> AlternatingPresses(int count)
{
    std::vector<std::string> events;
    for (int i = 0; i < count; ++i)
        events.push_back(i % 2 ? "b0 4a 00" : "b0 4a 7f");
    return events;
}
