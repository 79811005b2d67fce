// Resource identifiers shared by the program's icon resource and the resource scripts.
// Plain #defines so that a Windows resource script can include this header too.
#pragma once

// Resources shared by several windows
#define IDR_MAINFRAME 128
