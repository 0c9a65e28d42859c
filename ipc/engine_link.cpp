// Placeholder until this unit is written.
#include "ipc/engine_link.h"
uint32_t reply_window = 0;
uint32_t engine_window = 0;
uint32_t create_reply_window() { return 0; }
uint32_t find_engine_window() { return 0; }
void send_field_probes() {}
bool send_query_v1(uint32_t) { return false; }
bool send_query_v2(uint32_t) { return false; }
void query_engine(uint32_t) {}
