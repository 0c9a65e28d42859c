// Run-count commands.
#pragma once
#include <cstdint>

enum RunCountCommand { RunCountGet, RunCountSet, RunCountIncrement };

// Sends the command for file_name (count: the new count of a set) to the
// engine, without waiting for it to be served; Error 8 when no engine runs.
// Returns the engine's answer to a get (the run count), 0 for the others.
uint32_t run_count_command(RunCountCommand command, const char16_t* file_name, uint32_t count);
