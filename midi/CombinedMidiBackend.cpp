/*
 * Presents several MIDI services as one back end. Port lists are joined in service order, and
 * listing also notes each service's name, by which a chosen port later finds its way back to the
 * service that listed it. At most one service holds the open output, and sends and questions about
 * the output go to that one alone, while switch, trigger and listener calls go to all of them. A
 * switch message read by one service can leave through another's output: the services' callbacks
 * find that output in a route shared under a lock, which opening and closing keep up to date.
 */
#include "midi/CombinedMidiBackend.h"

#include "midi/SwitchCore.h"

CombinedMidiBackend::CombinedMidiBackend(std::vector<std::unique_ptr<MidiBackend>> services,
                                         std::vector<std::string> names)
    : services_(std::move(services)), names_(std::move(names))
{
    // Keeps names_ index for index with services_. With two services and one name given, the
    // second name is empty, and that service matches no port until it has listed one.
    names_.resize(services_.size());
}

CombinedMidiBackend::~CombinedMidiBackend()
{
    Close();
}

namespace {

// The ports that \a list gives of each of \a services in turn, each service's name noted in
// \a names.
template <typename List>
std::vector<MidiPort> Listed(const std::vector<std::unique_ptr<MidiBackend>>& services,
                             std::vector<std::string>& names, List list)
{
    std::vector<MidiPort> all;
    for (std::size_t i = 0; i < services.size(); ++i) {
        std::vector<MidiPort> listed = list(*services[i]);
        // A service that lists nothing now keeps the name it had, so a port chosen earlier still
        // finds it.
        if (!listed.empty())
            names[i] = listed.front().service;
        all.insert(all.end(), listed.begin(), listed.end());
    }
    return all;
}

} // namespace

std::vector<MidiPort> CombinedMidiBackend::Outputs()
{
    return Listed(services_, names_, [](MidiBackend& service) { return service.Outputs(); });
}

std::vector<MidiPort> CombinedMidiBackend::Inputs()
{
    return Listed(services_, names_, [](MidiBackend& service) { return service.Inputs(); });
}

template <typename Take>
void CombinedMidiBackend::ToLister(const std::optional<MidiPort>& port, Take take)
{
    for (std::size_t i = 0; i < services_.size(); ++i) {
        // The services that did not list the port are called too, with nullopt, so a choice moving
        // from one service to another is withdrawn from the first. A port whose service matches no
        // name withdraws it from all.
        const bool lister = port && !names_[i].empty() && names_[i] == port->service;
        take(*services_[i], lister ? port : std::nullopt);
    }
}

void CombinedMidiBackend::OpenInput(const std::optional<MidiPort>& port)
{
    ToLister(port, [](MidiBackend& service, const std::optional<MidiPort>& its) {
        service.OpenInput(its);
    });
}

void CombinedMidiBackend::OpenFeedback(const std::optional<MidiPort>& port)
{
    ToLister(port, [](MidiBackend& service, const std::optional<MidiPort>& its) {
        service.OpenFeedback(its);
    });
}

void CombinedMidiBackend::ChooseTrigger(const std::optional<Trigger>& trigger, TriggerMode mode)
{
    for (const auto& service : services_)
        service->ChooseTrigger(trigger, mode);
}

void CombinedMidiBackend::Learn()
{
    for (const auto& service : services_)
        service->Learn();
}

std::optional<Trigger> CombinedMidiBackend::Learned()
{
    // Services are asked in order and the first answer ends the search, so later ones are not
    // asked in that call.
    for (const auto& service : services_)
        if (const std::optional<Trigger> learned = service->Learned())
            return learned;
    return std::nullopt;
}

void CombinedMidiBackend::SetSwitch(std::shared_ptr<SwitchCore> core,
                                    std::function<void(SwitchSide, bool)> changed)
{
    for (const auto& service : services_) {
        if (!core) {
            service->SetSwitch(nullptr, nullptr);
            continue;
        }
        // On that service's thread: where another service holds the open output, the
        // message goes out through it, while it can be reached, as the switch shows it now (a
        // press in the window may have come since).
        service->SetSwitch(core, [route = route_, reader = service.get(), core,
                                  changed](SwitchSide side, bool sent) {
            // When the reading service has already sent the message, sending here as well would
            // put it out twice.
            if (!sent) {
                // Held through the Send below, so SetRoute, and with it Close, waits for a send
                // under way before the output is closed.
                std::lock_guard guard(route->lock);
                MidiBackend* open = route->open;
                if (open && open != reader && open->Reachable()) {
                    if (const std::optional<MidiMessage> bytes = core->Bytes(core->Side())) {
                        open->Send(*bytes);
                        sent = true;
                    }
                }
            }
            if (changed)
                changed(side, sent);
        });
    }
}

void CombinedMidiBackend::SwitchPressed()
{
    for (const auto& service : services_)
        service->SwitchPressed();
}

void CombinedMidiBackend::ResendFeedback()
{
    for (const auto& service : services_)
        service->ResendFeedback();
}

void CombinedMidiBackend::SetRoute(MidiBackend* open)
{
    std::lock_guard guard(route_->lock);
    route_->open = open;
}

void CombinedMidiBackend::Prepare(const std::string& stableName)
{
    for (const auto& service : services_)
        service->Prepare(stableName);
}

OpenResult CombinedMidiBackend::Open(const MidiPort& port)
{
    // The old output goes first, so after a failed open nothing is open and Send does nothing.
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
    if (result == OpenResult::Opened) {
        // The methods here use open_ without a lock; the callbacks on the services' threads read
        // only the route's copy.
        open_ = lister;
        SetRoute(lister);
    }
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
        // No other service's thread sends to it from here on.
        SetRoute(nullptr);
        open_->Close();
        open_ = nullptr;
    }
}
