// The one way to fail, and the heap that fails through it.
#pragma once
#include <cstddef>

enum ErrorCode : int {
  ErrorRegisterClass = 1,
  ErrorCreateWindow = 2,
  ErrorOutOfMemory = 3,
  ErrorExpectedParameter = 4,
  ErrorCreateOutputFile = 5,
  ErrorUnknownSwitch = 6,
  ErrorSendMessage = 7,
  ErrorWindowNotFound = 8,
  ErrorWriteSettings = 9,
  ErrorWriteOutputFile = 10,
  ErrorInvalidSearch = 11,
  ErrorEngineEnded = 12,
};

// Writes the code's message to standard error in one write, the help to
// standard output for 4 and 6, and ends the process with the code.
[[noreturn]] void fatal_error(int code);
// Heap block of the given size; out of memory ends the run with Error 3.
void* checked_alloc(size_t bytes);
void checked_free(void* block);
