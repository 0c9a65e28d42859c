// The process: its command line and its ends, through the system's own calls.
#include <windows.h>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/terminal.h"

// The command line is the one the system's own tools have.
const bool kGnuCommandLine = false;

// The system keeps the command line as the user typed it.
void process_init(int, char**) {}

const char16_t* process_command_line() {
  return reinterpret_cast<const char16_t*>(GetCommandLineW());
}

void process_exit(int code) {
  stdout_flush();
  terminal_restore();
  ExitProcess(static_cast<UINT>(code));
}

// A reader that has gone ends the run without a word, with the system's code
// for a closed pipe.
void process_exit_broken_pipe() {
  terminal_restore();
  ExitProcess(ERROR_BROKEN_PIPE);
}

// The system removes a process's windows when it ends.
void process_cleanup() {
  stdout_flush();
  terminal_restore();
}

void process_raise_file_limit() {}  // handles have no such per-process limit to raise

unsigned process_id() { return static_cast<unsigned>(GetCurrentProcessId()); }
