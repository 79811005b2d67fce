#include "midi/PortName.h"

#include <cctype>

namespace {

// Where the group of digits that begins at \a i (" (4242)", " (4242:0)", " [20]") ends, its
// closing bracket; 0 when none begins there.
std::size_t NumberGroupEnd(const std::string& name, std::size_t i)
{
    if (name[i] != ' ' || i + 2 >= name.size() ||
        !std::isdigit(static_cast<unsigned char>(name[i + 2])))
        return 0;
    const char open = name[i + 1];
    if (open != '(' && open != '[')
        return 0;
    std::size_t end = i + 2;
    while (end < name.size() && (std::isdigit(static_cast<unsigned char>(name[end])) ||
                                 (open == '(' && name[end] == ':')))
        ++end;
    return end < name.size() && name[end] == (open == '(' ? ')' : ']') ? end : 0;
}

// \a name as names are compared: without the groups of digits that change at every start:
// in parentheses, the process numbers some programs put in their client and port names
// (" (4242)", " (4242:0)"), and in brackets, the client number that a2jmidid puts in the
// names of the sequencer's ports it bridges (" [20]"); with runs of white space as one space,
// none at either end, and ASCII letters in lower case, since a port renamed by the user may
// differ in nothing else.
std::string Comparable(const std::string& name)
{
    std::string out;
    bool space = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (const std::size_t end = NumberGroupEnd(name, i)) {
            i = end;
            continue;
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

bool BridgesSequencerClient(const std::string& port, const std::string& clientName, int client)
{
    const std::size_t colon = port.find(':');
    if (client < 0 || colon == std::string::npos)
        return false;
    const std::string bridged = port.substr(colon + 1);
    const std::string head = clientName + " [" + std::to_string(client) + "] (";
    return bridged.rfind(head + "capture): ", 0) == 0 ||
           bridged.rfind(head + "playback): ", 0) == 0;
}
