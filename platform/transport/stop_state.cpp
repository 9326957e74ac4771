#include "platform/transport/stop_state.h"

#include "platform/transport/id_exception.h"

void StopState::checkAborted() const
{
    if (aborted_)
        throw EIdConnClosedGracefully();
}
