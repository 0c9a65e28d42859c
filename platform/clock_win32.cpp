/*
 * Provides the tick count and the sleep through Win32 calls, flushing buffered output before
 * blocking.
 */
#include <windows.h>

#include "platform/clock.h"
#include "platform/console.h"

uint32_t tick_count() { return GetTickCount(); }

void sleep_ms(uint32_t milliseconds) {
  stdout_flush();
  Sleep(milliseconds);
}
