// What aseqdump printed, as events: the receiver's log read back, on Linux and under Wine.
#pragma once

#include <string>
#include <vector>

// The events in aseqdump's output \a text that came from other clients (the sequencer's own
// notices left out): control changes as their bytes in lower-case hex ("b0 4a 7f"), any other
// event as aseqdump's text for it.
std::vector<std::string> AseqdumpEvents(const std::string& text);
