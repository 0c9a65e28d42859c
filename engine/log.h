// The engine's log: one line per call on standard error (a log file when the
// engine runs as a daemon), whole lines even from several threads.
#pragma once

#include "platform/printf_format.h"

// printf-style; the time (UTC, ISO 8601) and "kestrin[PID]: " go in front
// and a line end after.
void log_line(const char* format, ...) KQ_PRINTF_FORMAT(1, 2);
// One line that stays at the bottom of a terminal and is rewritten in place
// (the walk's progress); log lines written meanwhile go above it. An empty
// text removes it.
void log_progress(const char* text);
// Turns the log off (tests that provoke warnings on purpose).
void log_set_quiet(bool quiet);
