// Resource identifiers shared by the program's icon resource and string table.
// Plain #defines so that a Windows resource script can include this header too.
#pragma once

// Resources shared by several windows
#define IDR_MAINFRAME 128

// Strings
#define IDS_PORT_ALLOCATED 118
#define IDS_PORT_OPEN_ERROR 127
