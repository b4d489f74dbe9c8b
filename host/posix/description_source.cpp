#include "description_source.h"

#include "shared_object_reader.h"

#include "kelvix_contracts/core_temp.h"
#include "kelvix_contracts/gpu.h"
#include "kelvix_contracts/speedfan.h"

#include <cstdint>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

namespace kelvix::host {
namespace {

constexpr const char* record_name = contracts::speedfan::posix_object;
constexpr const char* description_name = contracts::speedfan::posix_description_object;
constexpr off_t record_generation_offset = contracts::speedfan::generation_offset;

std::uint32_t record_generation() {
    const platform::file_descriptor fd = providers::open_shared_object(record_name);
    std::uint32_t generation = 0;
    if (!fd.valid() || pread(fd.get(), &generation, sizeof generation, record_generation_offset) != sizeof generation)
        return 0;
    return generation;
}

using describe_fn = std::size_t (*)(char*, std::size_t);

// The provider library the module loaded, never a new one (RTLD_NOLOAD):
// loading runs code, and a library the module did not load describes
// nothing the host has read.
std::optional<providers::sensor_description> ask_library(const char* library) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!handle) return std::nullopt;
    std::optional<providers::sensor_description> description;
    if (const auto describe = reinterpret_cast<describe_fn>(dlsym(handle, "kelvix_sensor_description"))) {
        const std::size_t length = describe(nullptr, 0);
        if (length > 0 && length < providers::max_description_bytes) {
            std::vector<char> text(length + 1);
            // It may have grown since: what was cut short parses as none.
            const std::size_t again = describe(text.data(), text.size());
            if (again == length) description = providers::parse_sensor_description(std::string(text.data(), length));
        }
    }
    dlclose(handle);
    return description;
}

enum class kind { none, speedfan, library };

} // namespace

struct description_source::state {
    kind source = kind::none;
    const char* library = nullptr;
    std::uint32_t generation_before = 0;
};

description_source::description_source(const std::string& interface_name) : state_(std::make_unique<state>()) {
    if (interface_name == "speedfan") {
        state_->source = kind::speedfan;
    } else if (interface_name == "coretemp" || interface_name == "generic") {
        state_->source = kind::library;
        state_->library = contracts::core_temp::posix_library;
    } else if (interface_name == "nvgpu") {
        state_->source = kind::library;
        state_->library = contracts::gpu::posix_library;
    }
}

description_source::~description_source() = default;

void description_source::before_reading() {
    state_->generation_before = 0;
    if (state_->source == kind::speedfan) {
        state_->generation_before = record_generation();
    } else if (state_->source == kind::library) {
        if (const auto last = ask_library(state_->library)) state_->generation_before = last->generation;
    }
}

std::optional<providers::sensor_description> description_source::after_reading() {
    if (state_->source == kind::speedfan) {
        const std::uint32_t before = state_->generation_before;
        auto description = providers::parse_sensor_description(providers::read_shared_object(description_name));
        // The record kept one generation throughout the reading, and the
        // description is of that generation: every slot held its sensor.
        if (before == 0 || !description || description->generation != before || record_generation() != before)
            return std::nullopt;
        return description;
    }
    if (state_->source == kind::library) {
        auto description = ask_library(state_->library);
        if (!description || description->generation != state_->generation_before + 1) return std::nullopt;
        return description;
    }
    return std::nullopt;
}

} // namespace kelvix::host
