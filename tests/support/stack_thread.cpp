// A thread with a chosen stack size. On Windows the size must be given as a
// reservation: a plain size is only the first commit, and the stack would
// keep the program's default reserve.
#include "support/stack_thread.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace norv_test {

namespace {

#if defined(_WIN32)
DWORD WINAPI run_work(void *argument)
#else
void *run_work(void *argument)
#endif
{
    (*static_cast<const std::function<void()> *>(argument))();
    return 0;
}

}  // namespace

bool run_with_stack(size_t stack_bytes, const std::function<void()> &work)
{
    void *argument = const_cast<std::function<void()> *>(&work);
#if defined(_WIN32)
    HANDLE thread = CreateThread(nullptr, stack_bytes, run_work, argument,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr)
        return false;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return true;
#else
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_t thread;
    bool made = pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
                pthread_create(&thread, &attributes, run_work, argument) == 0;
    pthread_attr_destroy(&attributes);
    if (made)
        pthread_join(thread, nullptr);
    return made;
#endif
}

}  // namespace norv_test
