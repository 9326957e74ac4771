/*
 * Turns an abort already noted into the exception that ends operations.
 */
#include "platform/ftp/stop_state.h"

#include "platform/ftp/id_exception.h"

void StopState::checkAborted() const
{
    if (aborted_)
        throw EIdConnClosedGracefully();
}
