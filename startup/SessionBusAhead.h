// The desktop's session bus connected on a thread of its own as soon as the application
// exists: the menu bar asks the bus whether the desktop shows menus itself, and the
// accessibility bridge finds its bus there, as the first window is built. Only a bus that
// answers is connected ahead, so that a bus that never does holds no exit.
#pragma once

// Starts connecting; nothing where Qt has no D-Bus.
void ConnectSessionBusAhead();

// Whether the session bus has answered and Qt's connection to it is made: from then on a call
// of QDBusConnection::sessionBus() waits for nothing. False where Qt has no D-Bus.
bool SessionBusConnected();
