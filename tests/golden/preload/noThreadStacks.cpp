// Preloaded into a program (LD_PRELOAD) by the golden-output test: before the program's main, the
// default stack size of new threads becomes 2^48 bytes, more than the 47-bit user address space of
// x86-64, so that every later thread started with default attributes fails as when no memory is
// left for its stack (pthread_create's EAGAIN). Threads started with a stack size of their own (the
// thread pool's workers under OpenCV) are not touched. The same trick as the test helper
// leaveNoRoomForThreadStacks, for a program the test does not build.
#include <pthread.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void leaveNoRoomForThreadStacks()
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::size_t{1} << 48);
    const int rc = pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // the case would test nothing: say so and end before the program starts
        std::fputs("noThreadStacks: pthread_setattr_default_np failed\n", stderr);
        std::_Exit(99);
    }
}

}  // namespace
