/*
 * Looks texts up in a switch; the views point at literals, so they stay valid.
 */
#include "res/StringTable.h"

#include "res/resource.h"

std::string_view StringTableText(int id)
{
    switch (id) {
    case IDS_PORT_ALLOCATED:
        return "Midi Out port already allocated";
    case IDS_PORT_OPEN_ERROR:
        return "Error on opening Midi Out port.";
    default:
        return {};
    }
}
