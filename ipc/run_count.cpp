// Placeholder until this unit is written.
#include "ipc/run_count.h"
void run_count_command(RunCountCommand, const char16_t*, uint32_t) {}
