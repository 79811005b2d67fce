#include "midi/WinMmBackend.h"

#include "midi/PortName.h"
#include "midi/WorkerLink.h"
#include "session/Problems.h"

#include <dbt.h>

#include <algorithm>
#include <cwchar>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const wchar_t* kWindowClass = L"TrelvoWinMmNotices";

std::string Quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

// The output of device \a device, named \a name.
MidiPort Port(const std::string& name, std::size_t device)
{
    return {name, name, PortDirection::Output, "WinMM", device};
}

} // namespace

const WinMmFunctions& WindowsWinMm()
{
    static const WinMmFunctions functions{&midiOutGetNumDevs, &midiOutGetDevCapsW, &midiOutOpen,
                                          &midiOutShortMsg, &midiOutClose};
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
    // The listed device that is \a name, as it is or as names are compared; -1 for none.
    static int Find(const std::vector<std::string>& list, const std::string& name);
    void Handle(bool wantOpen, int index, const std::string& name);
    void SendAll(const std::vector<DWORD>& messages);
    void Look();
    void Lose(const char* why);
    void CloseHandleNow();
    static LRESULT CALLBACK Notices(HWND window, UINT message, WPARAM w, LPARAM l);

    Problems& problems;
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

    // The back end's thread's own.
    std::uint64_t handledWant = 0;
    HMIDIOUT handle = nullptr;
    std::string opened;
    bool gone = false;
    bool look = false;
    Clock::time_point lastLook;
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
    std::vector<MidiPort> outputs;
    for (std::size_t device = 0; device < core_->ports.size(); ++device)
        outputs.push_back(Port(core_->ports[device], device));
    return outputs;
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
        if (gone || look) {
            const auto next = lastLook + kLookEvery - Clock::now();
            timeout = static_cast<DWORD>(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(next).count()));
        }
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
        }
        if (counting) {
            const auto fresh = List();
            std::lock_guard guard(Lock());
            ports = fresh;
        }
        // A device notice, or a second gone by while the output is gone: at most once a second.
        if ((look || gone) && Clock::now() - lastLook >= kLookEvery)
            Look();
        if (request != 0) {
            Answer(request);
            Tell();
        }
    }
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
    std::vector<std::string> names;
    const UINT count = winmm.getNumDevs();
    for (UINT device = 0; device < count; ++device) {
        MIDIOUTCAPSW caps{};
        // A device whose capabilities cannot be read keeps its place, without a name.
        if (winmm.getDevCaps(device, &caps, sizeof caps) != MMSYSERR_NOERROR)
            names.emplace_back();
        else
            names.push_back(Utf8Name(caps.szPname, wcsnlen(caps.szPname, MAXPNAMELEN)));
    }
    return names;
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
        problems.Report("cannot open MIDI output " + Quoted(name) + ": " +
                        (outcome == OpenResult::Busy ? std::string("another program holds it")
                                                     : "WinMM error " + std::to_string(status)));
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
    look = false;
    lastLook = Clock::now();
    const auto fresh = List();
    {
        std::lock_guard guard(Lock());
        ports = fresh;
    }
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

void WinMmBackend::Core::CloseHandleNow()
{
    // midiOutClose only: a reset first would send the device controller resets.
    if (handle) {
        winmm.close(handle);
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

DWORD ShortMessageWord(const MidiMessage& message)
{
    return static_cast<DWORD>(message[0]) | (static_cast<DWORD>(message[1]) << 8) |
           (static_cast<DWORD>(message[2]) << 16);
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
