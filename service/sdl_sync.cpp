/*
 * Creates and destroys the SDL objects behind the wrappers; each constructor aborts on a null
 * handle, so later calls need not test for one.
 */
#include "sdl_sync.h"

#include <cstdlib>

namespace kelvix::service {

sdl_native_mutex::sdl_native_mutex() : mutex_(SDL_CreateMutex())
{
    if (!mutex_)
        std::abort();
}

sdl_native_mutex::~sdl_native_mutex()
{
    SDL_DestroyMutex(mutex_);
}

sdl_semaphore::sdl_semaphore() : sem_(SDL_CreateSemaphore(0))
{
    if (!sem_)
        std::abort();
}

sdl_semaphore::~sdl_semaphore()
{
    SDL_DestroySemaphore(sem_);
}

} // namespace kelvix::service
