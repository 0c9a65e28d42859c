// The system's service manager hears of a program's readiness from the
// program's own service entry, which the engine has none of: nothing is sent.
#include "platform/service_notify.h"

bool service_notify(const char*) { return true; }
