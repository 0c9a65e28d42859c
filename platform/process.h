// The process: command line, exit.
#pragma once

// True where the command line also has the habits of the system's other
// tools: a lone "--" ends the switches, "--help" and "--version" answer.
extern const bool kGnuCommandLine;

// Rebuilds the command line from the argument vector (program name first).
void process_init(int argc, char** argv);
// The command line as one UTF-16 text; nullptr before process_init, or when
// its heap block could not be had.
const char16_t* process_command_line();
// Writes out buffered output, restores the terminal, removes this process's
// window endpoints, then ends with the code.
[[noreturn]] void process_exit(int code);
// Ends the process as a write to a pipe whose reader has gone ends other
// tools: quietly, by SIGPIPE, after restoring the terminal and removing the
// window endpoints. Buffered output is dropped.
[[noreturn]] void process_exit_broken_pipe();
// The same steps for a return from main.
void process_cleanup();
// This process's id, as the system shows it (for log lines).
unsigned process_id();
// Raises this process's limit of open descriptors to the most it may have
// (a server that holds many connections at once).
void process_raise_file_limit();
