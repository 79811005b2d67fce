/*
 * Keeps device lists, open handles and received messages in one shared state, and answers the
 * WinMM calls in kWinMm from it. The test controls further down change that same state under the
 * same lock. A sent message is recorded under its device's name and, where a thru is set, becomes
 * calls to the started inputs of the other device. Such calls are gathered with the lock held and
 * made by Deliver after it is released, so that a callback may call these functions again without
 * a deadlock.
 */
#include "WinMmStandIn.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwchar>
#include <map>
#include <mutex>

namespace standin {
namespace {

using Clock = std::chrono::steady_clock;

struct Input
{
    std::wstring device;
    // The callback and its instance value are kept just as InOpen got them, and Deliver turns the
    // first back into a function pointer.
    DWORD_PTR callback = 0;
    DWORD_PTR instance = 0;
    bool started = false;
    // Set on opening, then anew by each start and reset; Deliver measures time stamps from it.
    Clock::time_point start;
    int plug = 0; // which plugging in of its device it reads
};

struct Devices
{
    std::mutex lock;
    std::vector<std::wstring> outputs;
    std::vector<std::wstring> inputs;
    // Handles map to the device's name, not its index, so an open handle keeps its device when the
    // list is reordered.
    std::map<HMIDIOUT, std::wstring> open;
    std::map<HMIDIIN, Input> reading;
    std::map<std::wstring, std::vector<DWORD>> received;
    std::map<std::wstring, std::wstring> thru;
    // How often each input device has been plugged in: a handle of an earlier one reads nothing.
    std::map<std::wstring, int> plugs;
    // Outputs and inputs draw from this one counter and Fresh leaves it running, so a handle left
    // over from an earlier test is unknown rather than equal to a new one.
    std::uintptr_t nextHandle = 0x100;
};

// Read where callbacks are made, outside the lock.
std::atomic<bool> stillStamps{false};

Devices& The()
{
    static Devices devices;
    return devices;
}

bool Listed(const std::vector<std::wstring>& list, const std::wstring& device)
{
    return std::find(list.begin(), list.end(), device) != list.end();
}

// Calls each callback of \a calls, outside the lock, as a driver's thread would.
struct Call
{
    HMIDIIN handle;
    Input input;
    UINT message;
    DWORD word;
};

// Works on copies of the inputs, since an entry may already be erased when its call is made, as it
// is in InClose.
void Deliver(const std::vector<Call>& calls)
{
    for (const Call& call : calls) {
        const auto stamp = stillStamps ? 0
                                       : std::chrono::duration_cast<std::chrono::milliseconds>(
                                             Clock::now() - call.input.start)
                                             .count();
        reinterpret_cast<void(CALLBACK*)(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR)>(
            call.input.callback)(call.handle, call.message, call.input.instance, call.word,
                                 static_cast<DWORD_PTR>(stamp));
    }
}

// The calls that \a message at input \a device makes; with the lock held.
std::vector<Call> Arriving(const std::wstring& device, DWORD message)
{
    std::vector<Call> calls;
    if (!Listed(The().inputs, device))
        return calls;
    // A handle opened at plug 1 is passed over once a replug has raised the device's count to 2,
    // even though it is still open and started.
    for (const auto& [handle, input] : The().reading)
        if (input.device == device && input.started && input.plug == The().plugs[device])
            calls.push_back({handle, input, MIM_DATA, message});
    return calls;
}

UINT WINAPI GetNumDevs()
{
    std::lock_guard lock(The().lock);
    return static_cast<UINT>(The().outputs.size());
}

template <class Caps>
MMRESULT Capabilities(const std::vector<std::wstring>& list, UINT_PTR device, Caps* caps, UINT size)
{
    // A structure too small for the wide-character capabilities is refused with the same answer as
    // an index past the end of the list.
    if (device >= list.size() || size < sizeof *caps)
        return MMSYSERR_BADDEVICEID;
    *caps = {};
    // Copies at most MAXPNAMELEN - 1 characters into the zeroed structure, so a longer name is cut
    // and still ends in a null.
    wcsncpy(caps->szPname, list[device].c_str(), MAXPNAMELEN - 1);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI GetDevCaps(UINT_PTR device, LPMIDIOUTCAPSW caps, UINT size)
{
    std::lock_guard lock(The().lock);
    return Capabilities(The().outputs, device, caps, size);
}

MMRESULT WINAPI Open(LPHMIDIOUT handle, UINT device, DWORD_PTR, DWORD_PTR, DWORD)
{
    Devices& d = The();
    std::lock_guard lock(d.lock);
    // The index counts in the list as it is now, so a caller that looked it up before a change may
    // reach another device or none.
    if (device >= d.outputs.size())
        return MMSYSERR_BADDEVICEID;
    // A WinMM device before Windows MIDI Services has one client at a time.
    for (const auto& [other, name] : d.open)
        if (name == d.outputs[device])
            return MMSYSERR_ALLOCATED;
    *handle = reinterpret_cast<HMIDIOUT>(d.nextHandle++);
    d.open[*handle] = d.outputs[device];
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI ShortMsg(HMIDIOUT handle, DWORD message)
{
    Devices& d = The();
    std::vector<Call> echoes;
    {
        std::lock_guard lock(d.lock);
        const auto open = d.open.find(handle);
        if (open == d.open.end())
            return MMSYSERR_INVALHANDLE;
        // The handle of a device that was unplugged stays, and its sends fail.
        if (!Listed(d.outputs, open->second))
            return MMSYSERR_NODRIVER;
        // Filed by name, so what a device hears before and after a replug, through different
        // handles, forms one sequence.
        d.received[open->second].push_back(message);
        const auto thru = d.thru.find(open->second);
        if (thru != d.thru.end())
            echoes = Arriving(thru->second, message);
    }
    // The echo is made on the sender's thread before the send returns, so an input callback can
    // run while its caller is still inside ShortMsg.
    Deliver(echoes);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI Close(HMIDIOUT handle)
{
    std::lock_guard lock(The().lock);
    // The device need not be listed: a handle whose device has gone can still be closed, and
    // counts as open until then.
    return The().open.erase(handle) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

UINT WINAPI InGetNumDevs()
{
    std::lock_guard lock(The().lock);
    return static_cast<UINT>(The().inputs.size());
}

MMRESULT WINAPI InGetDevCaps(UINT_PTR device, LPMIDIINCAPSW caps, UINT size)
{
    std::lock_guard lock(The().lock);
    return Capabilities(The().inputs, device, caps, size);
}

MMRESULT WINAPI InOpen(LPHMIDIIN handle, UINT device, DWORD_PTR callback, DWORD_PTR instance,
                       DWORD flags)
{
    Call opened{};
    {
        Devices& d = The();
        std::lock_guard lock(d.lock);
        if (device >= d.inputs.size())
            return MMSYSERR_BADDEVICEID;
        // Only a function callback is played here; window, thread and event callbacks, or none at
        // all, are refused.
        if ((flags & CALLBACK_TYPEMASK) != CALLBACK_FUNCTION || !callback)
            return MMSYSERR_INVALPARAM;
        // A handle from an earlier plugging in still holds the device, so after a replug the old
        // one has to be closed before a new one opens.
        for (const auto& [other, input] : d.reading)
            if (input.device == d.inputs[device])
                return MMSYSERR_ALLOCATED;
        *handle = reinterpret_cast<HMIDIIN>(d.nextHandle++);
        Input& input = d.reading[*handle];
        // Not started yet: messages that arrive before InStart are dropped, not queued.
        input = {d.inputs[device],         callback, instance, false, Clock::now(),
                 d.plugs[d.inputs[device]]};
        opened = {*handle, input, MIM_OPEN, 0};
    }
    // MIM_OPEN arrives before InOpen returns, when the handle is already stored and written to the
    // caller.
    Deliver({opened});
    return MMSYSERR_NOERROR;
}

// midiInStart and midiInReset: time stamps count from the start.
MMRESULT Started(HMIDIIN handle, bool started)
{
    std::lock_guard lock(The().lock);
    const auto input = The().reading.find(handle);
    if (input == The().reading.end())
        return MMSYSERR_INVALHANDLE;
    input->second.started = started;
    // A reset moves the start too, but as it also stops the input, the next stamps count from the
    // following InStart.
    input->second.start = Clock::now();
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI InStart(HMIDIIN handle)
{
    return Started(handle, true);
}

MMRESULT WINAPI InReset(HMIDIIN handle)
{
    return Started(handle, false);
}

MMRESULT WINAPI InClose(HMIDIIN handle)
{
    Call closed{};
    {
        std::lock_guard lock(The().lock);
        const auto input = The().reading.find(handle);
        if (input == The().reading.end())
            return MMSYSERR_INVALHANDLE;
        // Copied before the erase, because the callback and its instance are needed for MIM_CLOSE
        // after the entry is gone.
        closed = {handle, input->second, MIM_CLOSE, 0};
        The().reading.erase(input);
    }
    Deliver({closed});
    return MMSYSERR_NOERROR;
}

} // namespace

// The functions are matched to the members of WinMmFunctions by position, so their order here
// matters.
const WinMmFunctions kWinMm{&GetNumDevs,   &GetDevCaps, &Open,    &ShortMsg, &Close,  &InGetNumDevs,
                            &InGetDevCaps, &InOpen,     &InStart, &InReset,  &InClose};

void Fresh()
{
    std::lock_guard lock(The().lock);
    The().open.clear();
    The().reading.clear();
    The().received.clear();
    The().thru.clear();
    The().plugs.clear();
    stillStamps = false;
    The().outputs = {kWavetable, kInterface};
    The().inputs.clear();
}

void ListOutputs(std::vector<std::wstring> devices)
{
    std::lock_guard lock(The().lock);
    The().outputs = std::move(devices);
}

void ListInputs(std::vector<std::wstring> devices, const std::vector<std::wstring>& replugged)
{
    std::lock_guard lock(The().lock);
    // Runs before the list is replaced, because it compares with the old one. A device first
    // listed gets count 1, listing it again leaves 1, and naming it in replugged, or leaving it
    // out of one list and putting it in the next, makes 2.
    for (const std::wstring& device : devices)
        if (!Listed(The().inputs, device) || Listed(replugged, device))
            ++The().plugs[device];
    The().inputs = std::move(devices);
}

std::vector<DWORD> Received(const std::wstring& device)
{
    std::lock_guard lock(The().lock);
    // Returns a copy, so that a test can compare it while sends go on; a device that has received
    // nothing gives an empty list.
    return The().received[device];
}

std::size_t OpenOutputs()
{
    std::lock_guard lock(The().lock);
    return The().open.size();
}

std::size_t Reading(const std::wstring& device)
{
    std::lock_guard lock(The().lock);
    return static_cast<std::size_t>(
        std::count_if(The().reading.begin(), The().reading.end(), [&](const auto& open) {
            return open.second.device == device && open.second.started &&
                   open.second.plug == The().plugs[device];
        }));
}

std::size_t OpenInputs()
{
    std::lock_guard lock(The().lock);
    return The().reading.size();
}

void Play(const std::wstring& device, DWORD message)
{
    std::vector<Call> calls;
    {
        std::lock_guard lock(The().lock);
        // Empty when the device is not listed or has no started handle of its present plugging in;
        // the message is then lost.
        calls = Arriving(device, message);
    }
    Deliver(calls);
}

void StillStamps()
{
    stillStamps = true;
}

void DriverCloses(const std::wstring& device)
{
    std::vector<Call> calls;
    {
        std::lock_guard lock(The().lock);
        // Takes in handles that are stopped or from an earlier plugging in. The entries stay, so
        // each handle counts as open until InClose, which makes its own MIM_CLOSE call.
        for (const auto& [handle, input] : The().reading)
            if (input.device == device)
                calls.push_back({handle, input, MIM_CLOSE, 0});
    }
    Deliver(calls);
}

void Thru(const std::wstring& output, const std::wstring& input)
{
    std::lock_guard lock(The().lock);
    // An output has one thru at most, and a later one replaces it. Whether the input is listed is
    // checked at each send, not here.
    The().thru[output] = input;
}

} // namespace standin
