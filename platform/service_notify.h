// Tells the service manager that started the process how it is doing, when
// one did (NOTIFY_SOCKET is set); otherwise nothing happens.
#pragma once

// Sends one state datagram, such as "READY=1"; false when it could not be sent.
bool service_notify(const char* state);
