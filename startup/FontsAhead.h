// The system's font list read on a thread of its own while the application starts, so that
// the first window's sizing finds it read.
#pragma once

// Starts reading it; nothing where Qt reads no fontconfig.
void ReadFontsAhead();
