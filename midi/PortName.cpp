#include "midi/PortName.h"

#include <cctype>

namespace {

// \a name as names are compared: without the groups of digits in parentheses (" (4242)",
// " (4242:0)") that some programs put in their client and port names and that change at
// every start, with runs of white space as one space, none at either end, and ASCII letters
// in lower case, since a port renamed by the user may differ in nothing else.
std::string Comparable(const std::string& name)
{
    std::string out;
    bool space = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c == ' ' && i + 2 < name.size() && name[i + 1] == '(') {
            std::size_t end = i + 2;
            while (end < name.size() && (std::isdigit(static_cast<unsigned char>(name[end])) ||
                                         name[end] == ':'))
                ++end;
            if (end > i + 2 && end < name.size() && name[end] == ')' &&
                std::isdigit(static_cast<unsigned char>(name[i + 2]))) {
                i = end;
                continue;
            }
        }
        if (c == ' ' || c == '\t') {
            space = !out.empty();
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        out += static_cast<char>(c < 0x80 ? std::tolower(c) : c);
    }
    return out;
}

} // namespace

bool SameOutputName(const std::string& a, const std::string& b)
{
    return a == b || Comparable(a) == Comparable(b);
}

int FindPort(const std::vector<MidiPort>& ports, const std::string& name, int preferred)
{
    if (name.empty())
        return -1;
    // Those that match as they are, then those that match without their process numbers;
    // in each, the preferred one, else the first.
    int exact = -1;
    int bare = -1;
    const std::string wanted = Comparable(name);
    for (int index = 0; index < static_cast<int>(ports.size()); ++index) {
        const std::string& listed = ports[static_cast<std::size_t>(index)].stableName;
        int& match = listed == name ? exact : bare;
        if (listed != name && Comparable(listed) != wanted)
            continue;
        if (match < 0 || index == preferred)
            match = index;
    }
    return exact >= 0 ? exact : bare;
}
