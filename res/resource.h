// Resource identifiers shared by the program's icon resource and the resource scripts.
// Plain #defines so that a Windows resource script can include this header too.
#pragma once

// The program's icon, in the program and in the installer's launcher
#define TRELVO_ICON 128
