// The engine's log: one line per call on standard error (a log file when the
// engine runs as a daemon), whole lines even from several threads.
#pragma once

// printf-style; the time (UTC, ISO 8601) and "kestrin[PID]: " go in front
// and a line end after.
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Turns the log off (tests that provoke warnings on purpose).
void log_set_quiet(bool quiet);
