#include "sdl_sync.h"

#include <cstdlib>

namespace kelvix::service {

sdl_mutex::sdl_mutex() : mutex_(SDL_CreateMutex())
{
    if (!mutex_)
        std::abort();
}

sdl_mutex::~sdl_mutex()
{
    SDL_DestroyMutex(mutex_);
}

sdl_condition::sdl_condition() : cond_(SDL_CreateCond())
{
    if (!cond_)
        std::abort();
}

sdl_condition::~sdl_condition()
{
    SDL_DestroyCond(cond_);
}

} // namespace kelvix::service
