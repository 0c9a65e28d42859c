// Placeholder until this unit is written.
#include "platform/messaging.h"
WindowHandle window_create(const char16_t*, WindowProc) { return 0; }
void window_destroy(WindowHandle) {}
WindowHandle window_find(const char16_t*) { return 0; }
int64_t window_send(WindowHandle, uint32_t, uint64_t, int64_t) { return 0; }
int64_t window_default_proc(WindowHandle, uint32_t, uint64_t, int64_t) { return 0; }
bool message_peek() { return false; }
int message_get(Message*) { return 0; }
void message_dispatch(const Message*) {}
void message_wait() {}
bool message_wait_timeout(int) { return false; }
void message_post_quit(int) {}
void windows_remove_all() {}
