// Placeholder until this unit is written.
#include "platform/process.h"
#include <cstdlib>
void process_init(int, char**) {}
const char16_t* process_command_line() { return nullptr; }
void process_exit(int code) { std::_Exit(code); }
void process_cleanup() {}
