// Run-count commands.
#pragma once
#include <cstdint>

enum RunCountCommand { RunCountGet, RunCountSet, RunCountIncrement };

void run_count_command(RunCountCommand command, const char16_t* file_name, uint32_t count);
