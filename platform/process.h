// The process: command line, exit.
#pragma once

// Rebuilds the command line from the argument vector (program name first).
void process_init(int argc, char** argv);
// The command line as one UTF-16 text; nullptr before process_init.
const char16_t* process_command_line();
// Writes out buffered output, restores the terminal, removes this process's
// window endpoints, then ends with the code.
[[noreturn]] void process_exit(int code);
// The same steps for a return from main.
void process_cleanup();
