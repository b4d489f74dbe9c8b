// A built provider library opened with dlopen, the way the module opens it.
#pragma once

#include <string>

namespace kelvix::providers::test {

class provider_library {
public:
    explicit provider_library(const std::string& path);
    ~provider_library();
    provider_library(const provider_library&) = delete;
    provider_library& operator=(const provider_library&) = delete;

    // The export `name`; the test fails when it is missing.
    template <typename Function>
    Function entry(const char* name) const
    {
        return reinterpret_cast<Function>(symbol(name));
    }

private:
    void* symbol(const char* name) const;
    void* handle_ = nullptr;
};

} // namespace kelvix::providers::test
