#include "description_source.h"

#include "plugin_sources.h"

#include "kelvix_contracts/sensor_description_entry.h"
#include "kelvix_contracts/shared_object_reader.h"
#include "kelvix_contracts/speedfan.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

namespace kelvix::host {
namespace {

constexpr const char* record_name = contracts::speedfan::posix_object;
constexpr const char* description_name = contracts::speedfan::posix_description_object;
constexpr off_t record_generation_offset = contracts::speedfan::generation_offset;

struct record_state {
    std::uint32_t generation = 0; // 0: no record
    uid_t owner = 0;
};

record_state read_record_state()
{
    const platform::file_descriptor fd = providers::open_shared_object(record_name);
    record_state record;
    struct stat info {};
    if (!fd.valid() || fstat(fd.get(), &info) != 0 ||
        pread(fd.get(), &record.generation, sizeof record.generation, record_generation_offset) !=
            sizeof record.generation)
        return {};
    record.owner = info.st_uid;
    return record;
}

// Said on standard error once, not at every reading (a --watch or --serve
// host reads for days): again only when the reason changes.
void warn_once(const std::string& warning)
{
    static std::mutex mutex;
    static std::string last;
    const std::lock_guard<std::mutex> lock(mutex);
    if (warning.empty() || warning == last)
        return;
    last = warning;
    std::fprintf(stderr, "kelvix-host: %s\n", warning.c_str());
}

// The description beside the record, taken only from the record's own
// account: another account's (/dev/shm is writable by everyone) would put
// its names and limits on the record's real readings.
std::optional<providers::sensor_description> read_speedfan_description(uid_t record_owner)
{
    const providers::owned_text found =
        providers::read_owned_object(description_name, record_owner, providers::max_description_bytes);
    const std::string shown = std::string("/dev/shm") + description_name;
    if (!found.refusal.empty()) {
        warn_once("ignoring " + shown + ": " + found.refusal);
        return std::nullopt;
    }
    std::string refusal;
    auto description = providers::parse_sensor_description(found.text, refusal);
    if (!refusal.empty())
        warn_once("ignoring " + shown + ": " + refusal);
    return description;
}

// The provider library the module loaded, never a new one (RTLD_NOLOAD):
// loading runs code, and a library the module did not load describes
// nothing the host has read.
std::optional<providers::sensor_description> ask_library(const char* library)
{
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!handle)
        return std::nullopt;
    std::optional<providers::sensor_description> description;
    if (const auto describe =
            reinterpret_cast<contracts::sensor_description_fn>(dlsym(handle, contracts::sensor_description_entry))) {
        const std::size_t length = describe(nullptr, 0);
        if (length > 0 && length < providers::max_description_bytes) {
            std::vector<char> text(length + 1);
            // It may have grown since: what was cut short parses as none.
            const std::size_t again = describe(text.data(), text.size());
            if (again == length)
                description = providers::parse_sensor_description(std::string(text.data(), length));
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

description_source::description_source(const std::string& interface_name) : state_(std::make_unique<state>())
{
    const source_entry* source = find_source(interface_name);
    if (!source)
        return;
    if (source->description == description_kind::shared_record) {
        state_->source = kind::speedfan;
    } else {
        state_->source = kind::library;
        state_->library = source->description_library;
    }
}

description_source::~description_source() = default;

void description_source::before_reading()
{
    state_->generation_before = 0;
    if (state_->source == kind::speedfan) {
        state_->generation_before = read_record_state().generation;
    } else if (state_->source == kind::library) {
        if (const auto last = ask_library(state_->library))
            state_->generation_before = last->generation;
    }
}

std::optional<providers::sensor_description> description_source::after_reading()
{
    if (state_->source == kind::speedfan) {
        const std::uint32_t before = state_->generation_before;
        if (before == 0)
            return std::nullopt;
        const record_state after = read_record_state();
        if (after.generation != before)
            return std::nullopt;
        auto description = read_speedfan_description(after.owner);
        // The record kept one generation throughout the reading, and the
        // description is of that generation: every slot held its sensor.
        // The publisher puts a generation's description in place before
        // its record says it.
        if (!description || description->generation != before || read_record_state().generation != before)
            return std::nullopt;
        return description;
    }
    if (state_->source == kind::library) {
        auto description = ask_library(state_->library);
        if (!description || description->generation != state_->generation_before + 1)
            return std::nullopt;
        return description;
    }
    return std::nullopt;
}

} // namespace kelvix::host
