// Tells a service manager (systemd, Type=notify) how the publisher is
// doing, through the datagram socket named in $NOTIFY_SOCKET.
//
// Never blocks: a manager that does not read its socket must not freeze the
// record nor keep the publisher from stopping. libsystemd's sd_notify (252,
// Debian 12) waits in sendmsg when the socket's queue is full, so the
// protocol's few lines are done here, always without waiting.
#pragma once

#include <string>

namespace kelvix::providers {

// Sends `state` ("READY=1", "RELOADING=1", "STOPPING=1", "STATUS=...",
// newline-separated) as one datagram. True when it was sent or no service
// manager started us; false, with `error` set, when it could not be sent
// at once (the message is dropped). Never fatal.
bool notify_service_manager(const char* state, std::string& error);

} // namespace kelvix::providers
