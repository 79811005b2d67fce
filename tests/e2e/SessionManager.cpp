// A small X session manager for the end-to-end scenarios: it speaks XSMP through libSM, as a
// desktop's session manager does, to the one program that connects to it.
//
// It prints "SESSION_MANAGER=<address>" once it listens, then one line per event: "registered",
// "save-done <0|1>" for each SaveYourselfDone, "interact-request", "closed". It reads commands,
// one a line, on standard input:
//   logout  SaveYourself as a desktop's logout sends it: save both, shutdown, any interaction
//   cancel  ShutdownCancelled, as when another program or the user stops the logout
//   die     Die, the order to quit that follows a logout
// A new client gets the first SaveYourself that XSMP asks for (local, no shutdown) at once.
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

SmsConn client = nullptr;
IceConn clientIce = nullptr;

void Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The scenario's desktop is private: every local client is let in.
Bool LetIn(char*)
{
    return True;
}

// A client that goes away is no error of the manager's.
void IgnoreIoError(IceConn) {}

Status OnRegister(SmsConn connection, SmPointer, char* previousId)
{
    std::free(previousId);
    char* id = SmsGenerateClientID(connection);
    const Status status = SmsRegisterClientReply(connection, id);
    std::free(id);
    Say("registered");
    SmsSaveYourself(connection, SmSaveLocal, False, SmInteractStyleNone, False);
    return status;
}

void OnInteractRequest(SmsConn connection, SmPointer, int)
{
    Say("interact-request");
    SmsInteract(connection);
}

void OnInteractDone(SmsConn, SmPointer, Bool) {}

void OnSaveRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}

void OnPhase2Request(SmsConn connection, SmPointer)
{
    SmsSaveYourselfPhase2(connection);
}

void OnSaveDone(SmsConn, SmPointer, Bool success)
{
    Say(std::string("save-done ") + (success ? "1" : "0"));
}

void OnClose(SmsConn connection, SmPointer, int count, char** reasons)
{
    SmFreeReasons(count, reasons);
    SmsCleanUp(connection);
    if (connection == client) {
        IceSetShutdownNegotiation(clientIce, False);
        IceCloseConnection(clientIce);
        client = nullptr;
        clientIce = nullptr;
    }
    Say("closed");
}

void OnSetProperties(SmsConn, SmPointer, int count, SmProp** properties)
{
    for (int i = 0; i < count; ++i)
        SmFreeProperty(properties[i]);
    std::free(properties);
}

void OnDeleteProperties(SmsConn, SmPointer, int count, char** names)
{
    for (int i = 0; i < count; ++i)
        std::free(names[i]);
    std::free(names);
}

void OnGetProperties(SmsConn connection, SmPointer)
{
    SmsReturnProperties(connection, 0, nullptr);
}

Status OnNewClient(SmsConn connection, SmPointer, unsigned long* mask, SmsCallbacks* callbacks,
                   char**)
{
    client = connection;
    std::memset(callbacks, 0, sizeof *callbacks);
    callbacks->register_client.callback = OnRegister;
    callbacks->interact_request.callback = OnInteractRequest;
    callbacks->interact_done.callback = OnInteractDone;
    callbacks->save_yourself_request.callback = OnSaveRequest;
    callbacks->save_yourself_phase2_request.callback = OnPhase2Request;
    callbacks->save_yourself_done.callback = OnSaveDone;
    callbacks->close_connection.callback = OnClose;
    callbacks->set_properties.callback = OnSetProperties;
    callbacks->delete_properties.callback = OnDeleteProperties;
    callbacks->get_properties.callback = OnGetProperties;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
            SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask |
            SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
    return 1;
}

void RunCommand(const std::string& command)
{
    if (!client) {
        Say("no-client " + command);
    } else if (command == "logout") {
        SmsSaveYourself(client, SmSaveBoth, True, SmInteractStyleAny, False);
    } else if (command == "cancel") {
        SmsShutdownCancelled(client);
    } else if (command == "die") {
        SmsDie(client);
    } else {
        Say("unknown " + command);
    }
}

} // namespace

int main()
{
    char error[256] = "";
    IceSetIOErrorHandler(IgnoreIoError);
    if (!SmsInitialize("trelvo-tests", "1.0", OnNewClient, nullptr, LetIn, sizeof error, error)) {
        std::fprintf(stderr, "SmsInitialize: %s\n", error);
        return 1;
    }
    int count = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&count, &listeners, sizeof error, error)) {
        std::fprintf(stderr, "IceListenForConnections: %s\n", error);
        return 1;
    }
    // Only the local socket: the scenario's program runs on this machine.
    std::vector<IceListenObj> local;
    for (int i = 0; i < count; ++i) {
        char* address = IceGetListenConnectionString(listeners[i]);
        if (std::strncmp(address, "local/", 6) == 0 || std::strncmp(address, "unix/", 5) == 0) {
            IceSetHostBasedAuthProc(listeners[i], LetIn);
            local.push_back(listeners[i]);
        }
        std::free(address);
    }
    if (local.empty()) {
        std::fprintf(stderr, "no local ICE transport\n");
        return 1;
    }
    char* addresses = IceComposeNetworkIdList(static_cast<int>(local.size()), local.data());
    Say(std::string("SESSION_MANAGER=") + addresses);
    std::free(addresses);

    std::string input;
    for (;;) {
        std::vector<pollfd> watched{{STDIN_FILENO, POLLIN, 0}};
        for (IceListenObj listener : local)
            watched.push_back({IceGetListenConnectionNumber(listener), POLLIN, 0});
        if (clientIce)
            watched.push_back({IceConnectionNumber(clientIce), POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0)
            continue;

        if (watched[0].revents) {
            char buffer[256];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0)
                return 0;
            input.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t end; (end = input.find('\n')) != std::string::npos;) {
                RunCommand(input.substr(0, end));
                input.erase(0, end + 1);
            }
        }
        for (std::size_t i = 0; i < local.size(); ++i) {
            if (!(watched[i + 1].revents & POLLIN))
                continue;
            IceAcceptStatus status;
            IceConn connection = IceAcceptConnection(local[i], &status);
            if (!connection)
                continue;
            IceConnectStatus state;
            while ((state = IceConnectionStatus(connection)) == IceConnectPending) {
                if (IceProcessMessages(connection, nullptr, nullptr) == IceProcessMessagesIOError)
                    break;
            }
            if (state == IceConnectAccepted)
                clientIce = connection;
            else
                IceCloseConnection(connection);
        }
        if (clientIce && watched.back().fd == IceConnectionNumber(clientIce) &&
            watched.back().revents) {
            IceConn connection = clientIce;
            if (IceProcessMessages(connection, nullptr, nullptr) == IceProcessMessagesIOError) {
                if (client)
                    SmsCleanUp(client);
                client = nullptr;
                clientIce = nullptr;
                IceSetShutdownNegotiation(connection, False);
                IceCloseConnection(connection);
                Say("closed");
            }
        }
    }
}
