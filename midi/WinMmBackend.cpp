#include "midi/WinMmBackend.h"

#include "midi/PortName.h"
#include "midi/SwitchCore.h"
#include "midi/TriggerRequest.h"
#include "midi/WorkerLink.h"
#include "session/Problems.h"

#include <dbt.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cwchar>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const wchar_t* kWindowClass = L"TrelvoWinMmNotices";

std::string Quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

// The output (or input) of device \a device, named \a name.
MidiPort Port(const std::string& name, std::size_t device,
              PortDirection direction = PortDirection::Output)
{
    return {name, name, direction, "WinMM", device};
}

// The devices of a list, each by its name, addressed by its device number.
std::vector<MidiPort> Ports(const std::vector<std::string>& names, PortDirection direction)
{
    std::vector<MidiPort> ports;
    for (std::size_t device = 0; device < names.size(); ++device)
        ports.push_back(Port(names[device], device, direction));
    return ports;
}

// The device number of \a port when \a listed has it there under its name, else -1: a port
// of the last list, where two devices may have one name.
int ListedAt(const MidiPort& port, const std::vector<std::string>& listed)
{
    if (port.name.empty() || port.handle >= listed.size() || listed[port.handle] != port.name)
        return -1;
    return static_cast<int>(port.handle);
}

// \a port where it is one of WinMM's, or a choice kept with no service; none where another
// service's (a choice kept on another system): nothing of it is opened.
std::optional<MidiPort> Ours(const std::optional<MidiPort>& port)
{
    if (port && !port->service.empty() && port->service != "WinMM")
        return std::nullopt;
    return port;
}

// The name a chosen port is followed by.
std::string FollowedName(const MidiPort& port)
{
    return port.stableName.empty() ? port.name : port.stableName;
}

// How far a message's time stamp may lie behind the time it is read at.
constexpr TriggerReader::Time kStampLag = std::chrono::seconds(1);

// The steady clock, as the trigger reader's time.
TriggerReader::Time Now()
{
    return std::chrono::duration_cast<TriggerReader::Time>(Clock::now().time_since_epoch());
}

// The names of the devices that \a count counts, read with \a read, in UTF-8. A device whose
// capabilities cannot be read keeps its place, without a name.
template <class Caps>
std::vector<std::string> DeviceNames(UINT(WINAPI* count)(),
                                     MMRESULT(WINAPI* read)(UINT_PTR, Caps*, UINT))
{
    std::vector<std::string> names;
    const UINT devices = count();
    for (UINT device = 0; device < devices; ++device) {
        Caps caps{};
        if (read(device, &caps, sizeof caps) != MMSYSERR_NOERROR)
            names.emplace_back();
        else
            names.push_back(Utf8Name(caps.szPname, wcsnlen(caps.szPname, MAXPNAMELEN)));
    }
    return names;
}

// Why midiOutOpen or midiInOpen did not open a device, for a line on stderr.
std::string WhyNotOpened(MMRESULT status)
{
    return status == MMSYSERR_ALLOCATED ? std::string("another program holds it")
                                        : "WinMM error " + std::to_string(status);
}

// The short-message word of a feedback message.
DWORD WordOf(const std::array<std::uint8_t, 3>& bytes)
{
    return ShortMessageWord({bytes[0], bytes[1], bytes[2]});
}

// The short messages of an input, from its driver's callback to the back end's thread: each
// the message's word and its time stamp. The callback writes (a spinning flag keeps out a
// second callback that might come at the same moment), the back end's thread alone reads; no
// call into the system, no wait.
class InputQueue
{
public:
    // From the callback: false when the queue is full and the message is dropped.
    bool Put(DWORD message, DWORD stamp) noexcept
    {
        while (writing_.test_and_set(std::memory_order_acquire)) {
        }
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const bool room = tail - head_.load(std::memory_order_acquire) < kSize;
        if (room) {
            slots_[tail % kSize] = static_cast<std::uint64_t>(stamp) << 32 | message;
            tail_.store(tail + 1, std::memory_order_release);
        }
        writing_.clear(std::memory_order_release);
        return room;
    }

    // From the back end's thread: the next message and its stamp, false when there is none.
    bool Take(DWORD& message, DWORD& stamp) noexcept
    {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire))
            return false;
        const std::uint64_t slot = slots_[head % kSize];
        head_.store(head + 1, std::memory_order_release);
        message = static_cast<DWORD>(slot);
        stamp = static_cast<DWORD>(slot >> 32);
        return true;
    }

private:
    static constexpr std::size_t kSize = 4096;
    std::array<std::uint64_t, kSize> slots_{};
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
    std::atomic_flag writing_ = ATOMIC_FLAG_INIT;
};

} // namespace

const WinMmFunctions& WindowsWinMm()
{
    static const WinMmFunctions functions{
        &midiOutGetNumDevs, &midiOutGetDevCapsW, &midiOutOpen,       &midiOutShortMsg,
        &midiOutClose,      &midiInGetNumDevs,   &midiInGetDevCapsW, &midiInOpen,
        &midiInStart,       &midiInReset,        &midiInClose};
    return functions;
}

struct WinMmBackend::Core final : WorkerLink
{
    Core(Problems& outlet, const WinMmFunctions& functions)
        : problems(outlet), winmm(functions), wake(CreateEventW(nullptr, FALSE, FALSE, nullptr))
    {
    }
    ~Core() override
    {
        if (wake)
            CloseHandle(wake);
    }

    void Wake() override { SetEvent(wake); }
    void Run();
    void FollowNotices();
    std::vector<std::string> List();
    std::vector<std::string> ListInputs();
    // The listed device that is \a name, as it is or as names are compared; -1 for none.
    static int Find(const std::vector<std::string>& list, const std::string& name);
    void Handle(bool wantOpen, int index, const std::string& name);
    void SendAll(const std::vector<DWORD>& messages);
    void Look();
    void LookAtOutput(const std::vector<std::string>& fresh);
    void Lose(const char* why);
    void CloseHandleNow();
    static LRESULT CALLBACK Notices(HWND window, UINT message, WPARAM w, LPARAM l);

    // The input, the trigger and the feedback, on the back end's thread.
    void TakeInputAsks();
    void ChooseInput(const std::optional<MidiPort>& port);
    void FollowInput(const std::vector<std::string>& inputs, bool noticed);
    bool OpenInputAt(int index, const std::string& name);
    void CloseInput();
    void LoseInput(const char* why);
    void ReadInput();
    void Act(TriggerAction action, TriggerReader::Time at);
    bool SendSwitch(SwitchSide side);
    HMIDIOUT FeedbackOut() const;
    void ChooseFeedback(const std::optional<MidiPort>& port);
    bool SharesOutput() const;
    void FollowFeedback(const std::vector<std::string>& outputs);
    void CloseFeedback();
    void ShowFeedback();
    bool Following() const { return inputChosen || feedbackChosen; }
    static void CALLBACK InputCallback(HMIDIIN handle, UINT message, DWORD_PTR instance,
                                       DWORD_PTR word, DWORD_PTR stamp);

    Problems& problems;
    // A copy, so the detached threads do not depend on the caller's table staying alive.
    const WinMmFunctions winmm;
    HANDLE wake;

    // Under lock: what the window's thread asks for, and the list.
    bool countAsked = false;
    bool wanted = false;
    int wantIndex = -1;
    std::string wantName;
    std::uint64_t wantRequest = 0;
    std::vector<DWORD> queue;
    bool noticed = false;
    HWND noticeWindow = nullptr;
    std::vector<std::string> ports;
    std::string destination;
    int destinationIndex = -1;
    bool inputsAsked = false;
    std::vector<std::string> inputs;
    bool inputAsked = false;
    std::optional<MidiPort> inputWant;
    TriggerRequest trigger;
    bool switchGiven = false;
    std::shared_ptr<SwitchCore> switchCore;
    std::function<void(SwitchSide, bool)> changed;
    bool feedbackAsked = false;
    std::optional<MidiPort> feedbackWant;
    bool resendAsked = false;

    // Shared with the input's callback: the handle it reads, the messages it queued.
    std::atomic<HMIDIIN> reading{nullptr};
    InputQueue queued;
    std::atomic<bool> inputClosed{false};
    std::atomic<bool> inputOverflow{false};

    // The back end's thread's own.
    std::uint64_t handledWant = 0;
    HMIDIOUT handle = nullptr;
    std::string opened;
    // Set while the output is lost. The handle may still be non-null then, so both are checked
    // before sending.
    bool gone = false;
    bool look = false;
    Clock::time_point lastLook;

    TriggerReader reader;
    std::optional<TriggerReader::Time> dueAt;
    std::shared_ptr<SwitchCore> sw;
    std::function<void(SwitchSide, bool)> tellChanged;
    bool inputChosen = false;
    std::string inputName;
    int inputHint = -1;
    HMIDIIN input = nullptr;
    bool inputLost = false;
    int inputIndex = -1;
    bool inputFailTold = false;
    bool overflowTold = false;
    TriggerReader::Time inputStart{};
    bool feedbackChosen = false;
    std::string feedbackName;
    int feedbackHint = -1;
    HMIDIOUT feedback = nullptr;
    bool feedbackLost = false;
    bool feedbackFailTold = false;
    FeedbackTiming timing;
    bool feedbackReached = false;
    bool feedbackEverReached = false;
    unsigned feedbackReturns = 0;
};

WinMmBackend::WinMmBackend(Problems& problems, const WinMmFunctions& winmm)
    : WinMmBackend(std::make_shared<Core>(problems, winmm))
{
    if (!StartWorker(core_, problems, "WinMM's"))
        return;
    std::string why;
    if (!StartDetached([core = core_] { core->FollowNotices(); }, why))
        problems.Report("cannot follow Windows' device notices: " + why +
                        "; a device that comes back is looked for once a second");
}

WinMmBackend::WinMmBackend(std::shared_ptr<Core> core) : WorkerBackend(core), core_(std::move(core))
{
}

WinMmBackend::~WinMmBackend()
{
    Close();
    std::unique_lock lock(core_->Lock());
    if (core_->noticeWindow)
        PostMessageW(core_->noticeWindow, WM_CLOSE, 0, 0);
    // A thread held in a driver is left behind; it keeps what it uses alive itself.
    if (!core_->Stop(lock, kAnswer))
        core_->problems.Report("the MIDI driver does not answer; its device is left open");
}

std::vector<MidiPort> WinMmBackend::Outputs()
{
    std::unique_lock lock(core_->Lock());
    core_->countAsked = true;
    core_->Ask(lock, kAnswer);
    return Ports(core_->ports, PortDirection::Output);
}

OpenResult WinMmBackend::Open(const MidiPort& port)
{
    Close();
    const std::string name = port.name;
    std::unique_lock lock(core_->Lock());
    // Only a device of the last list, by its number and name: never the MIDI mapper.
    if (port.handle >= core_->ports.size() || core_->ports[port.handle] != name)
        return OpenResult::Failed;
    const int index = static_cast<int>(port.handle);
    core_->wanted = true;
    core_->wantIndex = index;
    core_->wantName = name;
    core_->wantRequest = core_->NextRequest(lock);
    const auto giveUp = [this, &lock] {
        core_->wanted = false;
        core_->wantRequest = core_->NextRequest(lock);
    };
    return AskToOpen(lock, giveUp, core_->problems,
                     "cannot open MIDI output " + Quoted(name) + ": its driver does not answer");
}

void WinMmBackend::Send(const MidiMessage& message)
{
    if (!open_)
        return;
    {
        std::lock_guard lock(core_->Lock());
        core_->queue.push_back(ShortMessageWord(message));
    }
    core_->Wake();
}

std::optional<MidiPort> WinMmBackend::Destination()
{
    std::lock_guard lock(core_->Lock());
    if (!open_)
        return std::nullopt;
    const std::vector<std::string>& listed = core_->ports;
    const int index = core_->destinationIndex;
    // Two devices may have one name: the one open is the one at its index, while it is there.
    if (index >= 0 && index < static_cast<int>(listed.size()) &&
        listed[static_cast<std::size_t>(index)] == core_->destination)
        return Port(core_->destination, static_cast<std::size_t>(index));
    const int found = Core::Find(listed, core_->destination);
    if (found < 0)
        return std::nullopt;
    return Port(listed[static_cast<std::size_t>(found)], static_cast<std::size_t>(found));
}

void WinMmBackend::Close()
{
    if (!open_)
        return;
    open_ = false;
    std::unique_lock lock(core_->Lock());
    core_->wanted = false;
    core_->wantRequest = core_->NextRequest(lock);
    // What was handed over is sent first.
    core_->Ask(lock, kAnswer);
}

void WinMmBackend::DevicesChanged()
{
    {
        std::lock_guard lock(core_->Lock());
        core_->noticed = true;
    }
    core_->Wake();
}

std::vector<MidiPort> WinMmBackend::Inputs()
{
    std::unique_lock lock(core_->Lock());
    core_->inputsAsked = true;
    core_->Ask(lock, kAnswer);
    return Ports(core_->inputs, PortDirection::Input);
}

void WinMmBackend::OpenInput(const std::optional<MidiPort>& port)
{
    {
        std::lock_guard lock(core_->Lock());
        core_->inputAsked = true;
        core_->inputWant = Ours(port);
    }
    core_->Wake();
}

void WinMmBackend::ChooseTrigger(const std::optional<Trigger>& trigger, TriggerMode mode)
{
    {
        std::lock_guard lock(core_->Lock());
        core_->trigger.Choose(trigger, mode);
    }
    core_->Wake();
}

void WinMmBackend::Learn()
{
    {
        std::lock_guard lock(core_->Lock());
        core_->trigger.Learn();
    }
    core_->Wake();
}

std::optional<Trigger> WinMmBackend::Learned()
{
    std::lock_guard lock(core_->Lock());
    return core_->trigger.Learned();
}

void WinMmBackend::SetSwitch(std::shared_ptr<SwitchCore> core,
                             std::function<void(SwitchSide side, bool sent)> changed)
{
    {
        std::lock_guard lock(core_->Lock());
        core_->switchGiven = true;
        core_->switchCore = std::move(core);
        core_->changed = std::move(changed);
    }
    core_->Wake();
}

void WinMmBackend::OpenFeedback(const std::optional<MidiPort>& port)
{
    feedbackChosen_ = Ours(port).has_value();
    {
        std::lock_guard lock(core_->Lock());
        core_->feedbackAsked = true;
        core_->feedbackWant = Ours(port);
    }
    core_->Wake();
}

void WinMmBackend::SwitchPressed()
{
    // Without a feedback output a press has nothing for the back end's thread to do.
    if (feedbackChosen_)
        core_->Wake();
}

void WinMmBackend::ResendFeedback()
{
    {
        std::lock_guard lock(core_->Lock());
        core_->resendAsked = true;
    }
    core_->Wake();
}

// The back end's thread: every WinMM call.
void WinMmBackend::Core::Run()
{
    const auto listed = List();
    {
        std::lock_guard guard(Lock());
        ports = listed;
    }
    lastLook = Clock::now();
    MarkListed();
    for (;;) {
        DWORD timeout = INFINITE;
        const auto until = [&timeout](Clock::duration next) {
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next).count();
            timeout = std::min(timeout, static_cast<DWORD>(std::max<long long>(0, ms)));
        };
        if (gone || look || Following())
            until(lastLook + kLookEvery - Clock::now());
        if (dueAt)
            until(*dueAt - Now());
        WaitForSingleObject(wake, timeout);

        bool counting, wantOpen;
        int index;
        std::string name;
        std::uint64_t request, want;
        std::vector<DWORD> messages;
        {
            std::lock_guard guard(Lock());
            if (Stopping())
                break;
            counting = countAsked;
            countAsked = false;
            wantOpen = wanted;
            index = wantIndex;
            name = wantName;
            want = wantRequest;
            request = Take();
            messages.swap(queue);
            look = look || noticed;
            noticed = false;
        }
        SendAll(messages);
        if (want != handledWant) {
            handledWant = want;
            Handle(wantOpen, index, name);
            FollowFeedback(List());
        }
        if (counting) {
            const auto fresh = List();
            std::lock_guard guard(Lock());
            ports = fresh;
        }
        TakeInputAsks();
        ReadInput();
        // A device notice, a second gone by while the output is gone, or while an input or a
        // feedback output is chosen: at most once a second.
        if ((look || gone || Following()) && Clock::now() - lastLook >= kLookEvery)
            Look();
        ShowFeedback();
        if (request != 0) {
            Answer(request);
            Tell();
        }
    }
    CloseInput();
    CloseFeedback();
    CloseHandleNow();
    Finish();
}

// A thread of its own for Windows' device notices, which reach a window: making one can take
// long (Wine starts its desktop for the first window of a process), and the WinMM thread
// never waits for it.
void WinMmBackend::Core::FollowNotices()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.lpfnWndProc = &Core::Notices;
        type.hInstance = GetModuleHandleW(nullptr);
        type.lpszClassName = kWindowClass;
        RegisterClassExW(&type);
    });
    HWND window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (!window)
        return;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    HDEVNOTIFY notices = RegisterDeviceNotificationW(
        window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
    {
        std::lock_guard guard(Lock());
        noticeWindow = window;
        if (Stopping())
            PostMessageW(window, WM_CLOSE, 0, 0);
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    if (notices)
        UnregisterDeviceNotification(notices);
    std::lock_guard guard(Lock());
    noticeWindow = nullptr;
}

LRESULT CALLBACK WinMmBackend::Core::Notices(HWND window, UINT message, WPARAM w, LPARAM l)
{
    auto* core = reinterpret_cast<Core*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_DEVICECHANGE && core) {
        {
            std::lock_guard guard(core->Lock());
            core->noticed = true;
        }
        core->Wake();
        return TRUE;
    }
    if (message == WM_CLOSE) {
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

std::vector<std::string> WinMmBackend::Core::List()
{
    return DeviceNames(winmm.getNumDevs, winmm.getDevCaps);
}

int WinMmBackend::Core::Find(const std::vector<std::string>& list, const std::string& name)
{
    if (name.empty())
        return -1;
    const auto exact = std::find(list.begin(), list.end(), name);
    if (exact != list.end())
        return static_cast<int>(exact - list.begin());
    const auto same = std::find_if(list.begin(), list.end(), [&](const std::string& listed) {
        return !listed.empty() && SameOutputName(listed, name);
    });
    return same == list.end() ? -1 : static_cast<int>(same - list.begin());
}

void WinMmBackend::Core::Handle(bool wantOpen, int index, const std::string& name)
{
    CloseHandleNow();
    // The feedback's own handle on this device gives way: the output's handle carries both.
    if (wantOpen && feedback && SameOutputName(name, feedbackName))
        CloseFeedback();
    {
        std::lock_guard guard(Lock());
        destination.clear();
        destinationIndex = -1;
        PublishHeld(false, false);
        SetResult(OpenResult::Failed);
    }
    if (!wantOpen)
        return;
    HMIDIOUT opening = nullptr;
    const MMRESULT status = winmm.open(&opening, static_cast<UINT>(index), 0, 0, CALLBACK_NULL);
    const OpenResult outcome = OpenResultFor(status);
    if (outcome == OpenResult::Opened) {
        handle = opening;
        opened = name;
        gone = false;
    } else {
        problems.Report("cannot open MIDI output " + Quoted(name) + ": " + WhyNotOpened(status));
    }
    std::lock_guard guard(Lock());
    SetResult(outcome);
    if (outcome == OpenResult::Opened) {
        destination = name;
        destinationIndex = index;
        PublishHeld(true, false, true);
    }
}

void WinMmBackend::Core::SendAll(const std::vector<DWORD>& messages)
{
    for (const DWORD word : messages) {
        // While the device is gone a message is dropped, never kept for later.
        if (!handle || gone)
            return;
        const MMRESULT status = winmm.shortMsg(handle, word);
        // Other errors are passed over and the next message is still tried. After Lose, gone is
        // set and the rest of the batch is dropped.
        if (DeviceGone(status))
            Lose(("WinMM answers error " + std::to_string(status)).c_str());
    }
}

void WinMmBackend::Core::Lose(const char* why)
{
    gone = true;
    problems.Report("the MIDI output " + Quoted(opened) + " has gone (" + why + ")");
    Publish(false, false);
    Tell();
}

// Counts the devices again: the open one may have gone from the list, or a gone one be back.
void WinMmBackend::Core::Look()
{
    const bool noticed = look;
    const bool output = look || gone;
    look = false;
    lastLook = Clock::now();
    const auto fresh = List();
    {
        std::lock_guard guard(Lock());
        ports = fresh;
    }
    if (inputChosen) {
        const auto listed = ListInputs();
        {
            std::lock_guard guard(Lock());
            inputs = listed;
        }
        FollowInput(listed, noticed);
    }
    // The output first: a feedback output that is the output's device follows it.
    if (output)
        LookAtOutput(fresh);
    FollowFeedback(fresh);
}

void WinMmBackend::Core::LookAtOutput(const std::vector<std::string>& fresh)
{
    if (!handle) {
        Tell();
        return;
    }
    const int found = Find(fresh, opened);
    if (!gone) {
        if (found < 0)
            Lose("no longer listed");
        else
            Tell();
        return;
    }
    if (found < 0)
        return;
    // The same device again, usually under another index: the old handle goes.
    CloseHandleNow();
    HMIDIOUT opening = nullptr;
    if (winmm.open(&opening, static_cast<UINT>(found), 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
        gone = true;
        return;
    }
    handle = opening;
    gone = false;
    opened = fresh[static_cast<std::size_t>(found)];
    problems.Report("the MIDI output " + Quoted(opened) + " is back");
    {
        std::lock_guard guard(Lock());
        destination = opened;
        destinationIndex = found;
    }
    Publish(true, true);
    Tell();
}

// The input devices' names, in WinMM's order.
std::vector<std::string> WinMmBackend::Core::ListInputs()
{
    return DeviceNames(winmm.inGetNumDevs, winmm.inGetDevCaps);
}

// What the window's thread has asked of the input, the trigger, the switch and the feedback.
void WinMmBackend::Core::TakeInputAsks()
{
    bool listInputs, chooseInput, chooseFeedback, resend, given;
    std::optional<MidiPort> inputPort, feedbackPort;
    TriggerRequest::Asked asked;
    {
        std::lock_guard guard(Lock());
        listInputs = std::exchange(inputsAsked, false);
        chooseInput = std::exchange(inputAsked, false);
        inputPort = inputWant;
        chooseFeedback = std::exchange(feedbackAsked, false);
        feedbackPort = feedbackWant;
        resend = std::exchange(resendAsked, false);
        asked = trigger.Take();
        given = std::exchange(switchGiven, false);
        if (given) {
            sw = switchCore;
            tellChanged = changed;
        }
    }
    if (listInputs) {
        const auto listed = ListInputs();
        std::lock_guard guard(Lock());
        inputs = listed;
    }
    if (asked.ApplyTo(reader)) {
        dueAt.reset();
        timing.Reset();
    }
    if (chooseInput)
        ChooseInput(inputPort);
    if (chooseFeedback)
        ChooseFeedback(feedbackPort);
    if (resend || given)
        timing.Reset();
}

// A new input, or none: opened where it is listed, else looked for.
void WinMmBackend::Core::ChooseInput(const std::optional<MidiPort>& port)
{
    CloseInput();
    inputChosen = port.has_value();
    inputLost = false;
    inputFailTold = false;
    if (!port)
        return;
    inputName = FollowedName(*port);
    const auto listed = ListInputs();
    {
        std::lock_guard guard(Lock());
        inputs = listed;
    }
    // Of two devices of one name, the one chosen; else the first of its name.
    int index = ListedAt(*port, listed);
    if (index < 0)
        index = Find(listed, inputName);
    if (index < 0) {
        problems.Report("the MIDI input " + Quoted(inputName) +
                        " is not listed; it is read once it is");
        inputLost = true;
        return;
    }
    OpenInputAt(index, listed[static_cast<std::size_t>(index)]);
}

// At a look: the input gone from the list is lost, one listed again is read again. After a
// device notice, one listed at another index than it was opened at is opened again there:
// it may have been unplugged and plugged in again between two looks.
void WinMmBackend::Core::FollowInput(const std::vector<std::string>& listed, bool noticed)
{
    const int found = Find(listed, inputName);
    if (input) {
        if (found < 0)
            LoseInput("no longer listed");
        else if (noticed && found != inputIndex) {
            CloseInput();
            OpenInputAt(found, listed[static_cast<std::size_t>(found)]);
        }
        return;
    }
    if (found < 0)
        return;
    const bool back = inputLost;
    if (OpenInputAt(found, listed[static_cast<std::size_t>(found)]) && back)
        problems.Report("the MIDI input " + Quoted(inputName) + " is back");
}

// Opens and starts input device \a index, named \a name; a failure is said once until it opens.
bool WinMmBackend::Core::OpenInputAt(int index, const std::string& name)
{
    HMIDIIN opening = nullptr;
    MMRESULT status = winmm.inOpen(&opening, static_cast<UINT>(index),
                                   reinterpret_cast<DWORD_PTR>(&InputCallback),
                                   reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
    if (status == MMSYSERR_NOERROR) {
        reading.store(opening);
        // Time stamps count from midiInStart.
        inputStart = Now();
        status = winmm.inStart(opening);
        if (status != MMSYSERR_NOERROR) {
            reading.store(nullptr);
            winmm.inReset(opening);
            winmm.inClose(opening);
        }
    }
    if (status != MMSYSERR_NOERROR) {
        if (!inputFailTold)
            problems.Report("cannot read MIDI input " + Quoted(name) + ": " + WhyNotOpened(status) +
                            "; it is tried again once a second");
        inputFailTold = true;
        inputLost = true;
        return false;
    }
    input = opening;
    inputIndex = index;
    inputFailTold = false;
    inputLost = false;
    return true;
}

// Closes the input, dropping what its callback queued.
void WinMmBackend::Core::CloseInput()
{
    if (!input)
        return;
    reading.store(nullptr);
    winmm.inReset(input);
    winmm.inClose(input);
    input = nullptr;
    DWORD word, stamp;
    while (queued.Take(word, stamp)) {
    }
    inputClosed.store(false);
    dueAt.reset();
}

// The input has gone, for \a why: closed, and looked for from now on.
void WinMmBackend::Core::LoseInput(const char* why)
{
    problems.Report("the MIDI input " + Quoted(inputName) + " has gone (" + why + ")");
    CloseInput();
    inputLost = true;
}

// What the input's callback queued, through the trigger, in the order it came.
void WinMmBackend::Core::ReadInput()
{
    if (inputOverflow.exchange(false) && !overflowTold) {
        problems.Report("the MIDI input " + Quoted(inputName) +
                        " sends faster than Trelvo reads; some of its messages were dropped");
        overflowTold = true;
    }
    TriggerReader::Time now = Now();
    DWORD word, stamp;
    while (queued.Take(word, stamp)) {
        const std::optional<ShortMessage> message = ShortMessageOf(word);
        if (!message)
            continue;
        // A stamp is never later than the time it is read at; one more than a second before it
        // is a driver's clock that stands still (or wrapped), and the time read counts.
        TriggerReader::Time at = inputStart + std::chrono::milliseconds(stamp);
        if (at > now)
            now = Now();
        if (at > now || now - at > kStampLag)
            at = now;
        Act(reader.Take(*message, at), at);
        if (reader.Mode() == TriggerMode::FollowsTheValue)
            dueAt = at + TriggerReader::kDebounce;
    }
    if (inputClosed.exchange(false) && input)
        LoseInput("its driver closed it");
    if (dueAt && Now() >= *dueAt) {
        dueAt.reset();
        const TriggerReader::Time at = Now();
        Act(reader.Due(at), at);
    }
}

// An action of the trigger: a learned trigger kept for Learned; a change of the switch sent to
// the output and the feedback at once, then told.
void WinMmBackend::Core::Act(TriggerAction action, TriggerReader::Time)
{
    if (action == TriggerAction::Learned) {
        std::lock_guard guard(Lock());
        trigger.SetLearned(reader.Current());
        return;
    }
    if (!sw)
        return;
    const std::optional<SwitchSide> side = sw->Apply(action);
    if (!side)
        return;
    const bool sent = SendSwitch(*side);
    ShowFeedback();
    {
        // Once the back end is ending, whoever listened may be gone.
        std::lock_guard guard(Lock());
        if (Stopping())
            return;
    }
    if (tellChanged)
        tellChanged(*side, sent);
}

// The switch's message for \a side to the open output, now; whether it was sent.
bool WinMmBackend::Core::SendSwitch(SwitchSide side)
{
    const std::optional<MidiMessage> bytes = sw->Bytes(side);
    if (!bytes || !handle || gone)
        return false;
    const MMRESULT status = winmm.shortMsg(handle, ShortMessageWord(*bytes));
    if (DeviceGone(status)) {
        Lose(("WinMM answers error " + std::to_string(status)).c_str());
        return false;
    }
    return true;
}

// Whether the feedback output is the device the output was opened on.
bool WinMmBackend::Core::SharesOutput() const
{
    return !opened.empty() && SameOutputName(opened, feedbackName);
}

// Where the feedback goes now: its own handle, the output's when it is the output's device,
// or nowhere.
HMIDIOUT WinMmBackend::Core::FeedbackOut() const
{
    if (!feedbackChosen)
        return nullptr;
    if (feedback)
        return feedback;
    if (handle && !gone && SharesOutput())
        return handle;
    return nullptr;
}

// A new feedback output, or none: its light is sent anew once it is reachable.
void WinMmBackend::Core::ChooseFeedback(const std::optional<MidiPort>& port)
{
    CloseFeedback();
    feedbackChosen = port.has_value();
    feedbackLost = false;
    feedbackFailTold = false;
    feedbackReached = false;
    feedbackEverReached = false;
    feedbackReturns = 0;
    timing.Reset();
    if (!port)
        return;
    feedbackName = FollowedName(*port);
    const auto listed = List();
    {
        std::lock_guard guard(Lock());
        ports = listed;
    }
    feedbackHint = ListedAt(*port, listed);
    FollowFeedback(listed);
}

// At a look, and when the output changes: the feedback output opened where it is listed,
// closed when it is no longer listed, and left to the output's handle on the output's device.
void WinMmBackend::Core::FollowFeedback(const std::vector<std::string>& outputs)
{
    if (!feedbackChosen)
        return;
    if (handle && SharesOutput()) {
        CloseFeedback();
        return;
    }
    if (feedback) {
        if (Find(outputs, feedbackName) < 0) {
            problems.Report("the MIDI feedback output " + Quoted(feedbackName) +
                            " has gone (no longer listed)");
            CloseFeedback();
            feedbackLost = true;
        }
        return;
    }
    const int index = feedbackHint >= 0 ? feedbackHint : Find(outputs, feedbackName);
    feedbackHint = -1;
    if (index < 0)
        return;
    HMIDIOUT opening = nullptr;
    const MMRESULT status = winmm.open(&opening, static_cast<UINT>(index), 0, 0, CALLBACK_NULL);
    if (status != MMSYSERR_NOERROR) {
        if (!feedbackFailTold)
            problems.Report("cannot open MIDI feedback output " + Quoted(feedbackName) + ": " +
                            WhyNotOpened(status) + "; it is tried again once a second");
        feedbackFailTold = true;
        return;
    }
    feedback = opening;
    feedbackFailTold = false;
    if (feedbackLost)
        problems.Report("the MIDI feedback output " + Quoted(feedbackName) + " is back");
    feedbackLost = false;
}

// Closes the feedback's own handle, if it has one.
void WinMmBackend::Core::CloseFeedback()
{
    if (feedback) {
        winmm.close(feedback);
        feedback = nullptr;
    }
}

// The feedback for the state the switch shows, when its timing says so: at every change, once
// when its output is first reachable, and at every return of it.
void WinMmBackend::Core::ShowFeedback()
{
    if (!sw)
        return;
    const HMIDIOUT out = FeedbackOut();
    const bool reach = out != nullptr;
    if (reach && !feedbackReached && feedbackEverReached)
        ++feedbackReturns;
    feedbackReached = reach;
    feedbackEverReached = feedbackEverReached || reach;
    const SwitchSide side = sw->Side();
    if (!timing.Due(side, reach, feedbackReturns))
        return;
    const auto bytes = reader.Feedback(side, Now());
    if (!bytes)
        return;
    const MMRESULT status = winmm.shortMsg(out, WordOf(*bytes));
    if (!DeviceGone(status))
        return;
    const std::string why = "WinMM answers error " + std::to_string(status);
    if (out == handle) {
        Lose(why.c_str());
        return;
    }
    problems.Report("the MIDI feedback output " + Quoted(feedbackName) + " has gone (" + why + ")");
    CloseFeedback();
    feedbackLost = true;
}

// The input's callback: no multimedia call here, only the message queued and the thread woken.
void CALLBACK WinMmBackend::Core::InputCallback(HMIDIIN from, UINT message, DWORD_PTR instance,
                                                DWORD_PTR word, DWORD_PTR stamp)
{
    auto* core = reinterpret_cast<Core*>(instance);
    if (from != core->reading.load())
        return;
    if (message == MIM_DATA) {
        if (!core->queued.Put(static_cast<DWORD>(word), static_cast<DWORD>(stamp)))
            core->inputOverflow.store(true);
    } else if (message == MIM_CLOSE) {
        core->inputClosed.store(true);
    } else {
        return;
    }
    SetEvent(core->wake);
}

void WinMmBackend::Core::CloseHandleNow()
{
    // midiOutClose only: a reset first would send the device controller resets.
    if (handle) {
        winmm.close(handle);
        // A non-null handle means open, so clearing it keeps a later call from closing it twice.
        handle = nullptr;
    }
}

OpenResult OpenResultFor(MMRESULT result)
{
    switch (result) {
    case MMSYSERR_NOERROR:
        return OpenResult::Opened;
    case MMSYSERR_ALLOCATED:
        return OpenResult::Busy;
    default:
        return OpenResult::Failed;
    }
}

bool DeviceGone(MMRESULT result)
{
    // Windows 10 answers a send to a device that was unplugged with MMSYSERR_NODRIVER; early
    // builds of Windows MIDI Services answered MMSYSERR_ERROR. A device that is still there
    // after all is opened again at the next look.
    return result == MMSYSERR_NODRIVER || result == MIDIERR_NODEVICE ||
           result == MMSYSERR_INVALHANDLE || result == MMSYSERR_BADDEVICEID ||
           result == MMSYSERR_ERROR;
}

// A note-on 0x90 with key 0x3C and velocity 0x64 gives 0x00643C90.
DWORD ShortMessageWord(const MidiMessage& message)
{
    return static_cast<DWORD>(message[0]) | (static_cast<DWORD>(message[1]) << 8) |
           (static_cast<DWORD>(message[2]) << 16);
}

std::optional<ShortMessage> ShortMessageOf(DWORD word)
{
    const auto status = static_cast<std::uint8_t>(word & 0xFF);
    if (status < 0x80)
        return std::nullopt;
    ShortMessage message;
    message.size = 1;
    if (status < 0xF0)
        message.size = (status & 0xE0) == 0xC0 ? 2 : 3;
    else if (status == 0xF1 || status == 0xF3)
        message.size = 2;
    else if (status == 0xF2)
        message.size = 3;
    message.bytes[0] = status;
    if (message.size > 1)
        message.bytes[1] = static_cast<std::uint8_t>(word >> 8 & 0x7F);
    if (message.size > 2)
        message.bytes[2] = static_cast<std::uint8_t>(word >> 16 & 0x7F);
    return message;
}

std::string Utf8Name(const WCHAR* name, std::size_t size)
{
    if (size == 0)
        return {};
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(std::max(bytes, 0)), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), text.data(), bytes, nullptr,
                            nullptr);
    return text;
}
