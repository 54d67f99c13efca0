// Closing a connected socket with a reset instead of an orderly close, the
// way a peer that crashes or aborts a connection ends it. Used by the test
// peers of the HTTP client to produce "connection reset by peer".
#pragma once

#include "platform/platform.h"

namespace plat {

// Closes s so that the peer receives a reset (linger on, time 0); the handle
// and its notification registration are gone afterwards. False when the
// handle could not be closed.
bool AbortSocket(SocketHandle s);

}  // namespace plat
