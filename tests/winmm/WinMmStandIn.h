// A stand-in for WinMM that plays what Windows documents and Wine cannot: device lists that
// change as USB devices are unplugged and plugged in again, sends that fail on a handle whose
// device has gone, inputs that deliver short messages through their callbacks, a driver that
// closes an input, a device's thru from one of its outputs to one of its inputs, and names
// beyond the ANSI code page. One for the test program; Fresh() starts a test with it.
#pragma once

#include "midi/WinMmBackend.h"

#include <cstddef>
#include <string>
#include <vector>

namespace standin {

// The functions for WinMmBackend.
extern const WinMmFunctions kWinMm;

// Two outputs (kWavetable, kInterface), no input, nothing open or received.
void Fresh();

// The devices listed from now on, in this order. An input that was not listed, or is among
// \a replugged (unplugged and plugged in again at once), is plugged in anew: the handles of
// its earlier plugging in read nothing from now on.
void ListOutputs(std::vector<std::wstring> devices);
void ListInputs(std::vector<std::wstring> devices, const std::vector<std::wstring>& replugged = {});

// What reached output \a device, in order.
std::vector<DWORD> Received(const std::wstring& device);
std::size_t OpenOutputs();

// How many handles of input \a device, as it is plugged in now, are open and started.
std::size_t Reading(const std::wstring& device);
std::size_t OpenInputs();

// \a message arriving at input \a device, while it is listed: each started handle of its
// present plugging in gets it as MIM_DATA, stamped with the milliseconds since its midiInStart.
void Play(const std::wstring& device, DWORD message);

// From now on every message is stamped 0, as by a driver whose clock stands still.
void StillStamps();

// The driver tells each open handle of input \a device that it is closed (MIM_CLOSE).
void DriverCloses(const std::wstring& device);

// From now on what output \a output receives also arrives at input \a input.
void Thru(const std::wstring& output, const std::wstring& input);

} // namespace standin

inline const std::wstring kWavetable = L"Microsoft GS Wavetable Synth";
inline const std::wstring kInterface = L"USB MIDI Interface";
