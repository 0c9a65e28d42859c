// Window messaging through the system's own windows: a registered class and a
// hidden top-level window per window_create, found with FindWindowW, sent to
// with SendMessageW. The system dispatches sent messages inside the thread's
// own message calls, as the callers expect. Window handles fit in 32 bits.
#include <windows.h>

#include <mutex>
#include <vector>

#include "platform/console.h"
#include "platform/daemon_win32.h"
#include "platform/messaging.h"

namespace {

struct WindowEntry {
  HWND hwnd;
  WindowProc proc;
};

std::mutex windows_mutex;
std::vector<WindowEntry> windows;
// The thread of the first window, which message_wake wakes.
DWORD window_thread = 0;

WindowHandle to_handle(HWND hwnd) {
  return static_cast<WindowHandle>(reinterpret_cast<uintptr_t>(hwnd));
}

HWND to_hwnd(WindowHandle window) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(window)); }

const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

WindowProc proc_of(HWND hwnd) {
  std::lock_guard<std::mutex> lock(windows_mutex);
  for (const WindowEntry& w : windows)
    if (w.hwnd == hwnd) return w.proc;
  return nullptr;
}

// Every window of the layer runs through here: a copy-data message reaches
// the procedure as the layer's own record.
LRESULT CALLBACK window_entry_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  WindowProc proc = proc_of(hwnd);
  // Messages of the window's creation come before its procedure is known.
  if (!proc) return DefWindowProcW(hwnd, message, wparam, lparam);
  if (message == WM_COPYDATA) {
    const COPYDATASTRUCT* copy = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    CopyData data{copy->dwData, copy->cbData, copy->lpData};
    return proc(to_handle(hwnd), message, wparam, reinterpret_cast<int64_t>(&data));
  }
  return proc(to_handle(hwnd), message, wparam, lparam);
}

bool register_class(const char16_t* class_name) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_entry_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = wide(class_name);
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

WindowHandle window_create(const char16_t* class_name, WindowProc proc) {
  if (!register_class(class_name)) return 0;
  // A hidden top-level window: message-only windows cannot be found by class.
  HWND hwnd = CreateWindowExW(0, wide(class_name), wide(class_name), 0, 0, 0, 0, 0, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) return 0;
  std::lock_guard<std::mutex> lock(windows_mutex);
  windows.push_back(WindowEntry{hwnd, proc});
  if (!window_thread) window_thread = GetCurrentThreadId();
  return to_handle(hwnd);
}

void window_destroy(WindowHandle window) {
  HWND hwnd = to_hwnd(window);
  DestroyWindow(hwnd);
  std::lock_guard<std::mutex> lock(windows_mutex);
  for (size_t i = 0; i < windows.size(); i++) {
    if (windows[i].hwnd == hwnd) {
      windows.erase(windows.begin() + static_cast<ptrdiff_t>(i));
      break;
    }
  }
}

WindowHandle window_find(const char16_t* class_name) {
  return to_handle(FindWindowW(wide(class_name), nullptr));
}

int64_t window_send(WindowHandle target, uint32_t message, uint64_t wparam, int64_t lparam) {
  stdout_flush();
  if (message == WM_COPYDATA) {
    const CopyData* data = reinterpret_cast<const CopyData*>(lparam);
    COPYDATASTRUCT copy{static_cast<ULONG_PTR>(data->id), data->size, const_cast<void*>(data->data)};
    return SendMessageW(to_hwnd(target), message, static_cast<WPARAM>(wparam),
                        reinterpret_cast<LPARAM>(&copy));
  }
  return SendMessageW(to_hwnd(target), message, static_cast<WPARAM>(wparam),
                      static_cast<LPARAM>(lparam));
}

bool window_alive(WindowHandle window) { return IsWindow(to_hwnd(window)) != 0; }

int64_t window_send_limited(WindowHandle target, uint32_t message, uint64_t wparam, int64_t lparam,
                            int limit_ms) {
  if (limit_ms < 0) return window_send(target, message, wparam, lparam);
  stdout_flush();
  COPYDATASTRUCT copy;
  LPARAM system_lparam = static_cast<LPARAM>(lparam);
  if (message == WM_COPYDATA) {
    const CopyData* data = reinterpret_cast<const CopyData*>(lparam);
    copy = COPYDATASTRUCT{static_cast<ULONG_PTR>(data->id), data->size, const_cast<void*>(data->data)};
    system_lparam = reinterpret_cast<LPARAM>(&copy);
  }
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(to_hwnd(target), message, static_cast<WPARAM>(wparam), system_lparam,
                           SMTO_NORMAL, static_cast<UINT>(limit_ms), &result))
    return 0;
  return static_cast<int64_t>(result);
}

// A system send of a copy-data message always waits for the target to take
// it: the caller's send that may wait takes every one.
int window_send_nowait(WindowHandle, uint64_t, const CopyData*, int, SendDone) { return -1; }

int64_t window_default_proc(WindowHandle window, uint32_t message, uint64_t wparam, int64_t lparam) {
  // lParam of a copy-data message is the layer's record, not the system's.
  if (message == WM_COPYDATA) return 0;
  // A process that takes stop requests ends by its own steps, its window
  // kept until then.
  if (message == WM_CLOSE && daemon_request_stop()) return 0;
  return DefWindowProcW(to_hwnd(window), message, static_cast<WPARAM>(wparam),
                        static_cast<LPARAM>(lparam));
}

bool message_peek() {
  MSG m;
  return PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE) != 0;
}

int message_get(Message* out) {
  stdout_flush();
  MSG m;
  BOOL got = GetMessageW(&m, nullptr, 0, 0);
  if (got == -1) return -1;
  *out = Message{to_handle(m.hwnd), m.message, static_cast<uint64_t>(m.wParam),
                 static_cast<int64_t>(m.lParam)};
  return got == 0 ? 0 : 1;
}

int message_get_timeout(Message* out, int timeout_ms) {
  if (timeout_ms < 0) return message_get(out);
  stdout_flush();
  *out = Message{0, 0, 0, 0};
  MSG m;
  // Sent messages are served inside the wait and the peek.
  if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(timeout_ms), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) return 1;
  }
  *out = Message{to_handle(m.hwnd), m.message, static_cast<uint64_t>(m.wParam),
                 static_cast<int64_t>(m.lParam)};
  return m.message == WM_QUIT ? 0 : 1;
}

void message_dispatch(const Message* message) {
  if (message->message == 0 || message->window == 0) return;
  MSG m{};
  m.hwnd = to_hwnd(message->window);
  m.message = message->message;
  m.wParam = static_cast<WPARAM>(message->wparam);
  m.lParam = static_cast<LPARAM>(message->lparam);
  DispatchMessageW(&m);
}

void message_wait() {
  stdout_flush();
  WaitMessage();
}

bool message_wait_timeout(int timeout_ms) {
  stdout_flush();
  DWORD wait = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
  return MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE) ==
         WAIT_OBJECT_0;
}

void message_post_quit(int exit_code) { PostQuitMessage(exit_code); }

// A null message posted to the thread: its get returns with nothing to dispatch.
void message_wake() {
  if (window_thread) PostThreadMessageW(window_thread, WM_NULL, 0, 0);
}

// The system removes a process's windows when it ends, and nothing of a
// window lives in a folder where another process could remove it.
void windows_remove_all() {}

bool window_restore(WindowHandle window) { return IsWindow(to_hwnd(window)) != 0; }

void windows_sweep_stale() {}

// A mutex of the session, named after the windows' purpose, taken around "is
// one running?" and "create the window"; its handle fits in an int.
int window_start_lock() {
  HANDLE lock = CreateMutexW(nullptr, FALSE, L"Local\\kestrin-window-start");
  if (!lock) return -1;
  DWORD waited = WaitForSingleObject(lock, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(lock);
    return -1;
  }
  return static_cast<int>(reinterpret_cast<intptr_t>(lock));
}

void window_start_unlock(int lock) {
  if (lock == -1) return;
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(lock));
  ReleaseMutex(h);
  CloseHandle(h);
}

// The system's message filter takes the place of the peer check.
void window_fake_foreign_peers(bool) {}
