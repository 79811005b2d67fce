/*
 * Turns aseqdump's printed lines into event strings, dropping lines that are not events and
 * rewriting control changes as hex bytes.
 */
#include "AseqdumpText.h"

#include <cstdio>
#include <regex>
#include <sstream>

std::vector<std::string> AseqdumpEvents(const std::string& text)
{
    //  17:0   Control change          0, controller 74, value 127
    //   0:1   Port subscribed            14:0 -> 128:0
    static const std::regex event(R"(^\s*(\d+):(\d+)\s+(.*\S)\s*$)");
    static const std::regex control(R"(^Control change\s+(\d+), controller (\d+), value (\d+)$)");
    std::vector<std::string> events;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::smatch match;
        // Client 0 is the sequencer itself, whose notices are skipped. The header and waiting
        // lines fail the pattern.
        if (!std::regex_match(line, match, event) || match[1] == "0")
            continue;
        const std::string description = match[3];
        std::smatch cc;
        if (std::regex_match(description, cc, control)) {
            char bytes[16];
            // The channel is printed from 0 and goes into the status byte's low half: channel 2
            // gives b2.
            std::snprintf(bytes, sizeof bytes, "%02x %02x %02x", 0xB0 + std::stoi(cc[1]),
                          std::stoi(cc[2]), std::stoi(cc[3]));
            events.emplace_back(bytes);
        } else {
            events.push_back(description);
        }
    }
    return events;
}
