/*
 * Keeps the scripted answers in one static script behind one mutex. Callers reach it through
 * lock_script, which applies the file script on the first call and returns the held lock with a
 * pointer to the script; the pointer may be used only while that lock is held. Sleeping is a
 * separate step, so that a caller can release the lock first.
 */
#include "fake_state.h"

#include "kelvix_contracts/core_temp.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace kelvix::fake {

namespace {

namespace core_temp = contracts::core_temp;

template <typename T>
void put(std::vector<unsigned char>& record, std::size_t offset, T value)
{
    std::memcpy(record.data() + offset, &value, sizeof value);
}

// Lines of "key value..." — see fake_control.h for the keys.
void load_file(script& s, const char* path)
{
    std::ifstream in(path);
    std::string line;
    // Starts from a full-length zero record, so whatever the file leaves out reads as zero.
    s.coretemp_record.assign(core_temp::record_size, 0);
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        // A blank line leaves key empty; like an unknown key, it matches no branch and is skipped.
        words >> key;
        if (key == "coretemp_result") {
            int v = 0;
            words >> v;
            s.coretemp_result = v != 0;
        } else if (key == "coretemp_cpus" || key == "coretemp_cores") {
            std::int32_t v = 0;
            words >> v;
            put(s.coretemp_record,
                key == "coretemp_cpus" ? core_temp::cpu_count_offset : core_temp::cores_per_cpu_offset, v);
        } else if (key == "coretemp_fahrenheit") {
            int v = 0;
            words >> v;
            s.coretemp_record[core_temp::fahrenheit_offset] = static_cast<unsigned char>(v);
        } else if (key == "coretemp_temps") {
            float v = 0;
            // Ends at the first word that is not a number or at the end of the line:
            // "coretemp_temps 40 41.5" sets entries 0 and 1.
            for (std::size_t i = 0; words >> v; ++i)
                put(s.coretemp_record, core_temp::temperatures_offset + core_temp::entry_size * i, v);
        } else if (key == "coretemp_loads") {
            std::uint32_t v = 0;
            for (std::size_t i = 0; words >> v; ++i)
                put(s.coretemp_record, core_temp::loads_offset + core_temp::entry_size * i, v);
        } else if (key == "nvsdk_result") {
            words >> s.gpu_result;
        } else if (key == "nvsdk_values") {
            // Replaces the list, so of two such lines the later one counts.
            s.gpu_values.clear();
            std::int32_t v = 0;
            while (words >> v)
                s.gpu_values.push_back(v);
        } else if (key == "delay_ms") {
            words >> s.delay_ms;
        }
    }
}

} // namespace

#if defined(_WIN32)
// The header reserves plain bytes instead of including windows.h, so the size has to be checked
// here.
static_assert(sizeof(CRITICAL_SECTION) <= 64, "room for a CRITICAL_SECTION");
script_mutex::script_mutex()
{
    InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(section_));
}
script_mutex::~script_mutex()
{
    DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(section_));
}
void script_mutex::lock()
{
    EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(section_));
}
void script_mutex::unlock()
{
    LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(section_));
}
#else
script_mutex::script_mutex() = default;
script_mutex::~script_mutex() = default;
void script_mutex::lock()
{
    mutex_.lock();
}
void script_mutex::unlock()
{
    mutex_.unlock();
}
#endif

namespace {
// Made when the library loads, so destroyed only after whatever loaded it
// (the module, which waits for its worker to leave a call of ours first)
// has been torn down, also when the host exits during a read.
script_mutex mutex;
script state;
bool file_applied = false;
} // namespace

std::unique_lock<script_mutex> lock_script(script*& out)
{
    std::unique_lock<script_mutex> hold(mutex);
    if (!file_applied) {
        // Set before the lookup, so the file is tried once even when the variable is unset. As
        // this happens under the first lock, the control calls' own changes come after the file's
        // and win.
        file_applied = true;
        if (const char* path = std::getenv("KELVIX_FAKE_SCRIPT"); path && *path)
            load_file(state, path);
    }
    out = &state;
    return hold;
}

void sleep_ms(std::uint32_t ms)
{
    // Zero returns at once, without a system call.
    if (!ms)
        return;
#if defined(_WIN32)
    Sleep(ms);
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
#endif
}

} // namespace kelvix::fake
