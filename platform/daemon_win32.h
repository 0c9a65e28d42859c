// What the Windows side's daemon shares with its messaging and its stored
// files.
#pragma once

// A request to close that reaches a window of the process (WM_CLOSE, as the
// system's tools send to end a program politely) is the process's stop
// request once it holds its requests back.
// True when daemon_wait will take the request; false before
// daemon_hold_requests (the window then closes as any other does).
bool daemon_request_stop();

// Gives up every lock stored_file_lock holds, for the process that goes on
// in the background to take them: it starts anew and locks them again.
void stored_file_release_locks();
