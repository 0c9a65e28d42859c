// The engine link: the ReplyWindow, the EngineWindow, the query loop. Every
// failure ends the run through fatal_error (Errors 1, 2, 7, 8, 11, 12).
#pragma once
#include <cstdint>

#include "platform/messaging.h"

extern uint32_t reply_window;   // the run's hidden ReplyWindow, 0 before it is made
extern uint32_t engine_window;  // the engine's window last found, 0 for none

// Creates the hidden ReplyWindow, served by procedure (Error 1 or 2 on
// failure).
uint32_t create_reply_window(WindowProc procedure);
// Handle of the engine's window for the configured instance, or 0.
uint32_t find_engine_window();
// A send to the EngineWindow. While a time-out is in force it is bounded by
// what is left of it: one that has no result in time counts as refused (0).
int64_t engine_send(uint32_t message, uint64_t wparam, int64_t lparam);
// Asks the engine which of size, dates and attributes it can supply; each
// one it can moves its column to the end of the ColumnList.
void send_field_probes();
// Sends the run's search as a QueryV1 or QueryV2 whose reply goes to reply;
// true when the engine took it (answered 1).
bool send_query_v1(uint32_t reply);
bool send_query_v2(uint32_t reply);
// Finds, waits, sends and pumps until the reply has been handled.
void query_engine(uint32_t reply);
