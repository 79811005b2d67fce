// trelvo-launcher.exe, the program behind the Start-menu entry: it starts trelvo.exe from its
// own folder in the user's Trelvo folder, %APPDATA%\Trelvo, made when missing, so that
// Trelvo.ini lives where the user can write it. It waits for Trelvo and ends with its code.
#include <windows.h>

#include <shlobj.h>

#include <string>

namespace {

void Report(const std::wstring& text)
{
    MessageBoxW(nullptr, text.c_str(), L"Trelvo", MB_OK | MB_ICONEXCLAMATION);
}

// The user's Trelvo folder, made when missing; empty when it cannot be had.
std::wstring SettingsFolder()
{
    PWSTR appData = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_CREATE, nullptr, &appData))) {
        CoTaskMemFree(appData);
        Report(L"Trelvo could not find the folder for application data (%APPDATA%).");
        return {};
    }
    std::wstring folder = std::wstring(appData) + L"\\Trelvo";
    CoTaskMemFree(appData);
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        Report(L"Trelvo could not make its folder " + folder + L".");
        return {};
    }
    return folder;
}

// trelvo.exe in the launcher's own folder.
std::wstring ProgramPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L'\\') + 1) + L"trelvo.exe";
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    const std::wstring folder = SettingsFolder();
    if (folder.empty())
        return 1;
    const std::wstring program = ProgramPath();
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (program.empty() || !CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr,
                                           FALSE, 0, nullptr, folder.c_str(), &startup, &process)) {
        Report(L"Trelvo could not be started (" + program + L").");
        return 1;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
