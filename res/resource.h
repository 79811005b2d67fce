// Resource identifiers shared by the program's windows, menus and string table.
// Plain #defines so that a Windows resource script can include this header too.
#pragma once

// Resources shared by several windows
#define IDR_MAINFRAME 128

// Strings
#define IDS_PORT_ALLOCATED 118
#define IDS_PORT_OPEN_ERROR 127

// Controls
#define IDC_SWITCH 1199
#define IDC_EXIT 1218
#define IDC_CHANNEL_LIST 1225
#define IDC_PORT_LIST 1226
#define IDC_SETTINGS_OK 1282
#define IDC_TITLE 1373

// Menu commands
#define ID_HELP_ABOUT 32771
#define ID_FILE_EXIT 32781
#define ID_CONFIGURE_MIDI 32791
