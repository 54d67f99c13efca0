#include "platform/abort_socket.h"

#include <sys/socket.h>

namespace plat {

bool AbortSocket(SocketHandle s) {
    linger hard{};
    hard.l_onoff = 1;
    hard.l_linger = 0;
    setsockopt(s, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    return CloseSocketHandle(s);
}

}  // namespace plat
