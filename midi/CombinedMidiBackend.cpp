/*
 * Maps one running index over the outputs of several services to a service and its own index,
 * using the counts taken by the last Count. Name, StableName and Open go through that mapping. A
 * successful Open remembers the service it reached, and Send, Reachable, OpenIndex, Returns and
 * Close then talk to that one alone.
 */
#include "midi/CombinedMidiBackend.h"

#include "midi/ServiceReport.h"

#include <numeric>

CombinedMidiBackend::CombinedMidiBackend(std::vector<std::unique_ptr<MidiBackend>> services)
    : services_(std::move(services)), counts_(services_.size(), 0)
{
}

CombinedMidiBackend::~CombinedMidiBackend()
{
    // open_ points into services_, so the output is closed while the services still exist.
    Close();
}

int CombinedMidiBackend::Count()
{
    for (std::size_t i = 0; i < services_.size(); ++i)
        counts_[i] = services_[i]->Count();
    counted_ = true;
    return std::accumulate(counts_.begin(), counts_.end(), 0);
}

CombinedMidiBackend::Place CombinedMidiBackend::Find(int index)
{
    if (!counted_)
        Count();
    if (index < 0)
        return {};
    // With counts 3 and 2, index 4 is past the first service, becomes 1 and finds the second
    // service's output 1.
    for (std::size_t i = 0; i < services_.size(); ++i) {
        if (index < counts_[i])
            return {services_[i].get(), index};
        index -= counts_[i];
    }
    return {};
}

std::string CombinedMidiBackend::Name(int index)
{
    const Place place = Find(index);
    return place.service ? place.service->Name(place.index) : std::string();
}

std::string CombinedMidiBackend::StableName(int index)
{
    const Place place = Find(index);
    return place.service ? place.service->StableName(place.index) : std::string();
}

void CombinedMidiBackend::Prepare(const std::string& stableName)
{
    for (const auto& service : services_)
        service->Prepare(stableName);
}

OpenResult CombinedMidiBackend::Open(int index)
{
    // The old output is closed even when the index proves invalid or the new open fails.
    Close();
    const Place place = Find(index);
    if (!place.service) {
        const int count = std::accumulate(counts_.begin(), counts_.end(), 0);
        ReportMidiProblem("cannot open MIDI output " + std::to_string(index + 1) + ": " +
                          (count == 0 ? std::string("no MIDI outputs are listed")
                                      : "only " + std::to_string(count) + " are listed"));
        return OpenResult::Failed;
    }
    for (const auto& service : services_)
        if (service.get() != place.service)
            service->Prepare(std::string());
    const OpenResult result = place.service->Open(place.index);
    if (result == OpenResult::Opened)
        open_ = place.service;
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

int CombinedMidiBackend::OpenIndex()
{
    int before = 0;
    for (std::size_t i = 0; i < services_.size(); ++i) {
        if (services_[i].get() == open_) {
            const int index = open_->OpenIndex();
            // An index beyond the last count would run into the next service's range. With counts
            // 3 and 2, the second service's 1 gives 4.
            return index < 0 || index >= counts_[i] ? -1 : before + index;
        }
        before += counts_[i];
    }
    return -1;
}

unsigned CombinedMidiBackend::Returns()
{
    return open_ ? open_->Returns() : 0;
}

void CombinedMidiBackend::SetListener(std::function<void()> changed)
{
    // Each service gets its own copy, so the function is not moved.
    for (const auto& service : services_)
        service->SetListener(changed);
}

void CombinedMidiBackend::Close()
{
    if (open_) {
        open_->Close();
        // Cleared so that a second Close, or a Send after it, does nothing.
        open_ = nullptr;
    }
}
