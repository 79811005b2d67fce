#include "midi/CombinedMidiBackend.h"

CombinedMidiBackend::CombinedMidiBackend(std::vector<std::unique_ptr<MidiBackend>> services)
    : services_(std::move(services)), names_(services_.size())
{
}

CombinedMidiBackend::~CombinedMidiBackend()
{
    Close();
}

std::vector<MidiPort> CombinedMidiBackend::Outputs()
{
    std::vector<MidiPort> all;
    for (std::size_t i = 0; i < services_.size(); ++i) {
        std::vector<MidiPort> listed = services_[i]->Outputs();
        if (!listed.empty())
            names_[i] = listed.front().service;
        all.insert(all.end(), listed.begin(), listed.end());
    }
    return all;
}

void CombinedMidiBackend::Prepare(const std::string& stableName)
{
    for (const auto& service : services_)
        service->Prepare(stableName);
}

OpenResult CombinedMidiBackend::Open(const MidiPort& port)
{
    Close();
    MidiBackend* lister = nullptr;
    for (std::size_t i = 0; i < services_.size(); ++i)
        if (!names_[i].empty() && names_[i] == port.service)
            lister = services_[i].get();
    for (const auto& service : services_)
        if (service.get() != lister)
            service->Prepare(std::string());
    if (!lister)
        return OpenResult::Failed;
    const OpenResult result = lister->Open(port);
    if (result == OpenResult::Opened)
        open_ = lister;
    return result;
}

void CombinedMidiBackend::Send(const MidiMessage& message)
{
    if (open_)
        open_->Send(message);
}

bool CombinedMidiBackend::Reachable()
{
    return open_ && open_->Reachable();
}

std::optional<MidiPort> CombinedMidiBackend::Destination()
{
    return open_ ? open_->Destination() : std::nullopt;
}

unsigned CombinedMidiBackend::Returns()
{
    return open_ ? open_->Returns() : 0;
}

void CombinedMidiBackend::SetListener(std::function<void()> changed)
{
    for (const auto& service : services_)
        service->SetListener(changed);
}

void CombinedMidiBackend::Close()
{
    if (open_) {
        open_->Close();
        open_ = nullptr;
    }
}
