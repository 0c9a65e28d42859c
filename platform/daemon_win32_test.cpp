#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/daemon.h"
#include "platform/messaging.h"
#include "platform/system_path_win32.h"
#include "tests/support/temp_files.h"

namespace {

constexpr uint32_t kWhoAreYou = 0x0400;  // WM_USER: answered with the process id
constexpr uint32_t kClose = 0x0010;      // WM_CLOSE

int64_t engine_proc(WindowHandle window, uint32_t message, uint64_t wparam, int64_t lparam) {
  if (message == kWhoAreYou) return GetCurrentProcessId();
  return window_default_proc(window, message, wparam, lparam);
}

std::wstring environment(const wchar_t* name) {
  wchar_t value[1024];
  DWORD n = GetEnvironmentVariableW(name, value, 1024);
  return n > 0 && n < 1024 ? std::wstring(value, n) : std::wstring();
}

// An engine's start, run as a program of its own by the test below (the
// class and the log file in the environment): a window, then the background,
// then serving until a stop request.
TEST(DaemonWin32, DISABLED_Engine) {
  std::wstring class_name = environment(L"KQ_TEST_CLASS");
  ASSERT_FALSE(class_name.empty());
  daemon_hold_requests();
  ASSERT_NE(window_create(reinterpret_cast<const char16_t*>(class_name.c_str()), engine_proc), 0u);
  std::wstring log = environment(L"KQ_TEST_LOG");
  std::string error;
  ASSERT_TRUE(daemon_detach(utf8_of_wide(log.c_str(), log.size()), &error)) << error;
  // Only the background process comes here.
  std::fprintf(stderr, "in the background\n");
  std::atomic<bool> stopped{false};
  std::thread waiter([&] {
    daemon_wait();
    stopped = true;
    message_wake();
  });
  Message m;
  while (!stopped && message_get(&m) > 0) message_dispatch(&m);
  waiter.join();
  std::fprintf(stderr, "stopped\n");
}

// The starting process ends once the background one serves the window's
// class, so a client finds it at once; the background process logs to the
// file, and a close request to its window stops it.
TEST(DaemonWin32, TheBackgroundProcessServesWhenTheStartEnds) {
  TempDir temp("kqdw");
  std::wstring class_name = L"KQ_DAEMON_TEST_" + std::to_wstring(GetCurrentProcessId());
  std::string log = temp.path + "\\engine.log";
  SetEnvironmentVariableW(L"KQ_TEST_CLASS", class_name.c_str());
  SetEnvironmentVariableW(L"KQ_TEST_LOG", wide_of(log.c_str()).c_str());
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) +
                         L"\" --gtest_also_run_disabled_tests --gtest_filter=DaemonWin32.DISABLED_Engine";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION start;
  ASSERT_TRUE(CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &start));
  ASSERT_EQ(WaitForSingleObject(start.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(start.hProcess, &code);
  CloseHandle(start.hProcess);
  CloseHandle(start.hThread);
  EXPECT_EQ(code, 0u);

  WindowHandle engine = window_find(reinterpret_cast<const char16_t*>(class_name.c_str()));
  ASSERT_NE(engine, 0u);
  int64_t served_by = window_send(engine, kWhoAreYou, 0, 0);
  EXPECT_NE(served_by, 0);
  EXPECT_NE(served_by, static_cast<int64_t>(start.dwProcessId));

  window_send(engine, kClose, 0, 0);
  bool gone = false;
  for (int waited = 0; waited < 30000 && !gone; waited += 20) {
    gone = window_find(reinterpret_cast<const char16_t*>(class_name.c_str())) == 0;
    if (!gone) Sleep(20);
  }
  EXPECT_TRUE(gone);
  // The log is the background process's standard error; it may still be
  // writing its last line as its window goes.
  std::string written;
  for (int waited = 0; waited < 30000; waited += 20) {
    written = read_file(log);
    if (written.find("stopped") != std::string::npos) break;
    Sleep(20);
  }
  EXPECT_NE(written.find("in the background"), std::string::npos) << written;
  EXPECT_NE(written.find("stopped"), std::string::npos) << written;
}

}  // namespace
