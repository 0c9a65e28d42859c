// The error exits and the checked heap.
#include "base/errors.h"

#include "base/help.h"
#include "platform/console.h"
#include "platform/heap.h"
#include "platform/process.h"

namespace {

// Fixed 8-bit messages, written byte for byte with their CR LF.
const char* const error_messages[] = {
    nullptr,
    "Error 1: Failed to register window class.\r\n",
    "Error 2: Failed to create window.\r\n",
    "Error 3: Out of memory.\r\n",
    "Error 4: Expected switch parameter.\r\n",
    "Error 5: Failed to create output file.\r\n",
    "Error 6: Unknown switch.\r\n",
    "Error 7: Unable to send IPC message.\r\n",
    "Error 8: Kestrin IPC window not found. Please make sure Kestrin is running.\r\n",
    "Error 9: Failed to write settings file.\r\n",
    "Error 10: Failed to write output file.\r\n",
    "Error 11: Invalid search.\r\n",
    "Error 12: The engine ended before it replied.\r\n",
};


size_t byte_length(const char* text) {
  size_t n = 0;
  while (text[n]) n++;
  return n;
}

}  // namespace

void fatal_error(int code) {
  if (code >= 1 && code < static_cast<int>(sizeof error_messages / sizeof *error_messages)) {
    const char* message = error_messages[code];
    stderr_write(message, byte_length(message));
  }
  // Faults in the command line show how it should have been written.
  if (code == ErrorExpectedParameter || code == ErrorUnknownSwitch) print_help();
  process_exit(code);
}

void* checked_alloc(size_t bytes) {
  void* block = heap_alloc(bytes);
  if (!block) fatal_error(ErrorOutOfMemory);
  return block;
}

void checked_free(void* block) { heap_free(block); }
