// Puts the benchmark's host thread and the thread it talks to (the module's
// worker, or a floor's own thread) on two CPUs of their own, so that every
// hand-over crosses cores, as the figures mean, and a host spinning on
// on_poll never shares a CPU with the thread it waits for. The CPUs are the
// first two the process may run on (tools/performance-report.py runs it
// under taskset); with fewer, nothing is pinned.
#pragma once

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

namespace kelvix::bench {

class pinned_threads {
public:
    pinned_threads()
    {
        if (sched_getaffinity(0, sizeof allowed_, &allowed_) != 0)
            return;
        for (int cpu = 0; cpu < CPU_SETSIZE && other_ < 0; ++cpu) {
            if (!CPU_ISSET(cpu, &allowed_))
                continue;
            if (host_ < 0)
                host_ = cpu;
            else
                other_ = cpu;
        }
        if (other_ >= 0)
            pin(0, host_);
    }
    ~pinned_threads()
    {
        if (other_ >= 0)
            sched_setaffinity(0, sizeof allowed_, &allowed_);
    }
    pinned_threads(const pinned_threads&) = delete;
    pinned_threads& operator=(const pinned_threads&) = delete;

    // The calling thread of a floor's own thread.
    void pin_this_thread_to_the_other_cpu() const
    {
        if (other_ >= 0)
            pin(0, other_);
    }
    // Every thread of the process but the host's: the module's worker, once
    // it runs.
    void pin_the_other_threads() const
    {
        if (other_ < 0)
            return;
        const long self = syscall(SYS_gettid);
        if (DIR* tasks = opendir("/proc/self/task")) {
            while (const dirent* entry = readdir(tasks)) {
                const long tid = std::strtol(entry->d_name, nullptr, 10);
                if (tid > 0 && tid != self)
                    pin(static_cast<pid_t>(tid), other_);
            }
            closedir(tasks);
        }
    }

private:
    static void pin(pid_t thread, int cpu)
    {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(thread, sizeof one, &one);
    }

    cpu_set_t allowed_{};
    int host_ = -1;
    int other_ = -1;
};

} // namespace kelvix::bench
