#include "midi/MidiOutput.h"

#include "session/Messages.h"
#include "session/SessionState.h"
#include "midi/MidiBackend.h"
#include "res/resource.h"

namespace {
MidiBackend* service = nullptr;
} // namespace

void SetMidiService(MidiBackend* newService)
{
    service = newService;
}

void CountDevices()
{
    Session().DeviceCount = service ? service->Count() : 0;
}

std::string DeviceName(int index)
{
    return service ? service->Name(index) : std::string();
}

std::string DeviceStableName(int index)
{
    return service ? service->StableName(index) : std::string();
}

int FindDevice(const std::string& name, int preferred)
{
    int first = -1;
    for (int index = 0; !name.empty() && index < Session().DeviceCount; ++index) {
        if (DeviceStableName(index) != name)
            continue;
        if (index == preferred)
            return index;
        if (first < 0)
            first = index;
    }
    return first;
}

void OpenMidiOut()
{
    SessionState& session = Session();
    CloseMidiOut();
    const OpenResult result =
        service && !session.OutputMissing ? service->Open(session.OutputPort) : OpenResult::Failed;
    switch (result) {
    case OpenResult::Opened:
        session.OutputHandle = service;
        break;
    case OpenResult::Busy:
        ShowStringMessage(IDS_PORT_ALLOCATED);
        break;
    case OpenResult::Failed:
        ShowStringMessage(IDS_PORT_OPEN_ERROR);
        break;
    }
}

void ChangeMidiOut(int newPort)
{
    SessionState& session = Session();
    if (newPort == SignedPort(session.OutputPort) && !session.OutputMissing)
        return;
    session.OutputPort = static_cast<std::uint8_t>(newPort);
    session.OutputName = newPort >= 0 ? DeviceStableName(newPort) : std::string();
    session.OutputMissing = false;
    session.NoneChosen = newPort < 0;
    CloseMidiOut();
    if (session.OutputPort != SessionState::PortNone)
        OpenMidiOut();
}

void SendControlChange(int controller, int value)
{
    SessionState& session = Session();
    if (!session.OutputHandle)
        return;
    const std::uint32_t word = ControlChangeWord(session.Channel, controller, value);
    session.OutputHandle->Send({static_cast<std::uint8_t>(word),
                                static_cast<std::uint8_t>(word >> 8),
                                static_cast<std::uint8_t>(word >> 16)});
}

void FollowOpenOutput()
{
    SessionState& session = Session();
    if (!session.OutputHandle || !session.OutputHandle->Reachable())
        return;
    CountDevices();
    const int index = session.OutputHandle->OpenIndex();
    if (index >= 0 && index < SessionState::PortNone)
        session.OutputPort = static_cast<std::uint8_t>(index);
}

void CloseMidiOut()
{
    SessionState& session = Session();
    if (!session.OutputHandle)
        return;
    session.OutputHandle->Close();
    session.OutputHandle = nullptr;
}

std::uint32_t ControlChangeWord(int channel, int controller, int value)
{
    return (0xB0u + static_cast<std::uint32_t>(channel)) |
           (static_cast<std::uint32_t>(controller) << 8) |
           (static_cast<std::uint32_t>(value) << 16);
}
