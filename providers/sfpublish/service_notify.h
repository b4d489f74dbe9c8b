// Tells a service manager (systemd, Type=notify) how the publisher is
// doing, through the datagram socket named in $NOTIFY_SOCKET.
#pragma once

namespace kelvix::providers {

// Sends `state` ("READY=1", "RELOADING=1", "STOPPING=1", "STATUS=...",
// newline-separated). Does nothing, and returns false, when no service
// manager started us or the message could not be sent; never fatal.
bool notify_service_manager(const char* state);

} // namespace kelvix::providers
