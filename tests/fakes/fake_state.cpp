#include "fake_state.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace kelvix::fake {

namespace {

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
    s.coretemp_record.assign(coretemp_record_bytes, 0);
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "coretemp_result") {
            int v = 0;
            words >> v;
            s.coretemp_result = v != 0;
        } else if (key == "coretemp_cpus" || key == "coretemp_cores") {
            std::int32_t v = 0;
            words >> v;
            put(s.coretemp_record, key == "coretemp_cpus" ? cpus_at : cores_at, v);
        } else if (key == "coretemp_fahrenheit") {
            int v = 0;
            words >> v;
            s.coretemp_record[fahrenheit_at] = static_cast<unsigned char>(v);
        } else if (key == "coretemp_temps") {
            float v = 0;
            for (std::size_t i = 0; words >> v; ++i)
                put(s.coretemp_record, temps_at + 4 * i, v);
        } else if (key == "coretemp_loads") {
            std::uint32_t v = 0;
            for (std::size_t i = 0; words >> v; ++i)
                put(s.coretemp_record, loads_at + 4 * i, v);
        } else if (key == "nvsdk_result") {
            words >> s.gpu_result;
        } else if (key == "nvsdk_values") {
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

std::unique_lock<std::mutex> lock_script(script*& out)
{
    static std::mutex mutex;
    static script state;
    static bool file_applied = false;
    std::unique_lock<std::mutex> hold(mutex);
    if (!file_applied) {
        file_applied = true;
        if (const char* path = std::getenv("KELVIX_FAKE_SCRIPT"); path && *path)
            load_file(state, path);
    }
    out = &state;
    return hold;
}

void sleep_ms(std::uint32_t ms)
{
    if (ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace kelvix::fake
