// What a long-running engine asks of the system: going to the background,
// the requests to stop or to start over that reach it from outside, and
// giving memory back.
#pragma once
#include <string>

// Goes to the background. The calling process ends at once with code 0,
// without the clean-up of process_exit (the window it has made lives on in
// the background process); the background process returns from this call,
// detached from the terminal and its session, with no folder kept busy,
// standard input and output discarded and standard error appended to
// log_path (discarded when that cannot be opened); *error is then empty, or
// says what went wrong on the way that the process can live with. False, in
// the calling process, when no background process could be made; *error
// says why.
bool daemon_detach(const std::string& log_path, std::string* error);

enum DaemonRequest { DaemonStop, DaemonRebuild };
// Holds back the stop requests (SIGINT, SIGTERM) and the rebuild request
// (SIGHUP) for daemon_wait to take, in the calling thread and every thread
// it starts from then on: call it before any other thread starts. A write to
// a closed pipe or socket then fails with an error instead of ending the
// process.
void daemon_hold_requests();
// Waits for the next request held back.
DaemonRequest daemon_wait();
