/*
 * Keeps the session in a function-local static, built on first use.
 */
#include "session/SessionState.h"

SessionState& Session()
{
    static SessionState session;
    return session;
}

int SignedPort(std::uint8_t port)
{
    return port == SessionState::PortNone ? -1 : port;
}
