// SDL's mutex as the in-process one: built on pthreads, it locks and unlocks
// without a system call when nobody waits.
#include "sdl_sync.h"

#include <cstdlib>

namespace kelvix::service {

in_process_mutex::in_process_mutex() : native_(SDL_CreateMutex())
{
    if (!native_)
        std::abort();
}

in_process_mutex::~in_process_mutex()
{
    SDL_DestroyMutex(static_cast<SDL_mutex*>(native_));
}

void in_process_mutex::lock()
{
    SDL_mutexP(static_cast<SDL_mutex*>(native_));
}

void in_process_mutex::unlock()
{
    SDL_mutexV(static_cast<SDL_mutex*>(native_));
}

} // namespace kelvix::service
