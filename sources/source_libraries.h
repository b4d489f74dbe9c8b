// The source libraries, loaded for the module's whole life: Core Temp's
// (required: the module cannot load without it) and the GPU library
// (optional).
#pragma once

#include "coretemp_record.h"
#include "platform.h"

#include <cstdint>

namespace kelvix::sources {

// Core Temp's entry: fills the caller's record, false when it has no data.
using coretemp_info_fn = bool(KELVIX_STDCALL*)(void* record);
// The GPU library's entry: writes up to `capacity` temperatures, returns how
// many (0: none, negative: nothing to report).
using gpu_gettemp_fn = std::int32_t (*)(std::int32_t* values, std::int32_t capacity);

class source_libraries {
public:
    // Loads both libraries; a missing Core Temp library or entry tells the
    // user and terminates the process.
    source_libraries();
    // Frees the GPU library, then Core Temp's.
    ~source_libraries();
    source_libraries(const source_libraries&) = delete;
    source_libraries& operator=(const source_libraries&) = delete;

    // The instance of the loaded module (readers have no other argument).
    static source_libraries& current();

    coretemp_info_fn coretemp_info() const { return coretemp_info_; }
    unsigned char* coretemp_record() { return coretemp_record_; }

    bool gpu_loaded() const { return gpu_ != nullptr; }
    // The cached "gettemp" entry, resolved on first use; null while missing
    // (the next call tries again). Worker thread only.
    gpu_gettemp_fn gpu_gettemp();

private:
    platform::library_handle coretemp_ = nullptr;
    coretemp_info_fn coretemp_info_ = nullptr;
    alignas(4) unsigned char coretemp_record_[coretemp_record_size] = {};
    platform::library_handle gpu_ = nullptr;
    gpu_gettemp_fn gpu_gettemp_ = nullptr;
};

} // namespace kelvix::sources
