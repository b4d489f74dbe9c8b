#include "description_source.h"

#include "kelvix_contracts/core_temp.h"
#include "kelvix_contracts/gpu.h"
#include "kelvix_contracts/speedfan.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvix::host {
namespace {

constexpr const char* record_name = contracts::speedfan::posix_object;
constexpr const char* description_name = contracts::speedfan::posix_description_object;
constexpr off_t record_generation_offset = contracts::speedfan::generation_offset;
constexpr std::size_t max_description = 16u << 20;

class descriptor {
public:
    explicit descriptor(int fd) : fd_(fd) {}
    ~descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Non-blocking, never following a link, regular objects only: a planted
// FIFO or device must not hang or feed the host.
int open_shared(const char* name) {
    const int fd = shm_open(name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
    struct stat info {};
    if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        close(fd);
        return -1;
    }
    return fd;
}

std::uint32_t record_generation() {
    const descriptor fd(open_shared(record_name));
    std::uint32_t generation = 0;
    if (fd.get() < 0 || pread(fd.get(), &generation, sizeof generation, record_generation_offset) != sizeof generation)
        return 0;
    return generation;
}

std::string read_description_object() {
    const descriptor fd(open_shared(description_name));
    std::string text;
    if (fd.get() < 0) return text;
    char buffer[65536];
    while (text.size() < max_description) {
        const ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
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
        if (length > 0 && length < max_description) {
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
        auto description = providers::parse_sensor_description(read_description_object());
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
