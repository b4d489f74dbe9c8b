// The source libraries, loaded for the module's whole life: Core Temp's
// (required: the module cannot load without it) and the GPU library
// (optional).
#pragma once

#include "coretemp_record.h"
#include "platform.h"

#include "kelvix_contracts/core_temp.h"
#include "kelvix_contracts/gpu.h"

namespace kelvix::sources {

using coretemp_info_fn = contracts::core_temp::entry_fn;
using gpu_gettemp_fn = contracts::gpu::entry_fn;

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
