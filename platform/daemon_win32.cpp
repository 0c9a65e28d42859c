// The engine's background life on this system. Stop requests are the
// console's control events (Ctrl-C, Ctrl-Break, the console closing, the
// session ending) and a close request sent to one of the process's windows
// (how the system's tools end a program without a console), taken by the
// thread that waits for them.
//
// Going to the background starts the program anew, detached from the
// console, with the same command line: a window cannot move from one
// process to another, so the calling process gives its windows up, the new
// one makes its own, and only once it has does the calling process end, so
// that kq can reach the engine as soon as the command returns. The locks of
// stored files pass the same way.
#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <string>

#include "platform/daemon.h"
#include "platform/daemon_win32.h"
#include "platform/system_path_win32.h"

namespace {

// Set in the environment of the background process: the handle of the event
// that tells the starting process the window is made.
constexpr wchar_t kReadyVariable[] = L"KESTRIN_BACKGROUND_READY";

std::mutex requests_lock;
std::condition_variable request_arrived;
bool requests_held = false;
int stops_pending = 0;

void add_stop() {
  {
    std::lock_guard<std::mutex> lock(requests_lock);
    stops_pending++;
  }
  request_arrived.notify_all();
}

BOOL WINAPI on_control(DWORD event) {
  add_stop();
  // After these the system ends the process as soon as the handler returns:
  // holding it here leaves the engine the few seconds the system allows to
  // finish its work (the process's end ends this wait too).
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(INFINITE);
  return TRUE;
}

BOOL CALLBACK destroy_window(HWND window, LPARAM) {
  DestroyWindow(window);
  return TRUE;
}

HANDLE inheritable_file(const wchar_t* path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// In the background process: tells the starting one that its window is
// made, and leaves the current folder.
bool become_background(std::string* error) {
  wchar_t value[32];
  DWORD n = GetEnvironmentVariableW(kReadyVariable, value, sizeof value / sizeof value[0]);
  if (n == 0 || n >= sizeof value / sizeof value[0]) return false;
  SetEnvironmentVariableW(kReadyVariable, nullptr);
  HANDLE ready = reinterpret_cast<HANDLE>(static_cast<intptr_t>(std::wcstoll(value, nullptr, 10)));
  SetEvent(ready);
  CloseHandle(ready);
  error->clear();
  wchar_t system_folder[MAX_PATH];
  UINT length = GetSystemDirectoryW(system_folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH || !SetCurrentDirectoryW(system_folder))
    *error = "cannot leave the current folder: " + system_error_text(GetLastError());
  return true;
}

}  // namespace

bool daemon_detach(const std::string& log_path, std::string* error) {
  if (become_background(error)) return true;
  std::fflush(nullptr);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE ready = CreateEventW(&inherit, TRUE, FALSE, nullptr);
  if (!ready) {
    *error = system_error_text(GetLastError());
    return false;
  }
  HANDLE null = inheritable_file(L"NUL", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  HANDLE log = inheritable_file(system_path(log_path.c_str()).c_str(), FILE_APPEND_DATA, OPEN_ALWAYS);
  wchar_t program[32768];
  DWORD program_units = GetModuleFileNameW(nullptr, program, sizeof program / sizeof program[0]);
  std::wstring command_line = GetCommandLineW();
  std::wstring ready_text = std::to_wstring(reinterpret_cast<intptr_t>(ready));
  SetEnvironmentVariableW(kReadyVariable, ready_text.c_str());

  // The windows of this thread and the locks go first, so that the new
  // process finds no engine of its class running and can take the locks.
  EnumThreadWindows(GetCurrentThreadId(), destroy_window, 0);
  stored_file_release_locks();
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null;
  startup.hStdOutput = null;
  startup.hStdError = log != INVALID_HANDLE_VALUE ? log : null;
  PROCESS_INFORMATION started = {};
  bool ok = program_units > 0 && program_units < sizeof program / sizeof program[0] &&
            CreateProcessW(program, command_line.data(), nullptr, nullptr, TRUE,
                           DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &started);
  DWORD code = GetLastError();
  SetEnvironmentVariableW(kReadyVariable, nullptr);
  if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
  if (log != INVALID_HANDLE_VALUE) CloseHandle(log);
  if (!ok) {
    CloseHandle(ready);
    *error = "cannot start the background process: " + system_error_text(code);
    return false;
  }
  CloseHandle(started.hThread);
  // The background process has made its window, or it ended before that:
  // then this one ends as it did.
  HANDLE either[2] = {ready, started.hProcess};
  DWORD exit_code = 0;
  if (WaitForMultipleObjects(2, either, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
    GetExitCodeProcess(started.hProcess, &exit_code);
  ExitProcess(exit_code);
}

void daemon_hold_requests() {
  {
    std::lock_guard<std::mutex> lock(requests_lock);
    requests_held = true;
  }
  SetConsoleCtrlHandler(on_control, TRUE);
}

bool daemon_request_stop() {
  {
    std::lock_guard<std::mutex> lock(requests_lock);
    if (!requests_held) return false;
  }
  add_stop();
  return true;
}

// Only stop requests reach the engine here: the system has no rebuild request
// of the kind.
DaemonRequest daemon_wait() {
  std::unique_lock<std::mutex> lock(requests_lock);
  request_arrived.wait(lock, [] { return stops_pending > 0; });
  stops_pending--;
  return DaemonStop;
}
