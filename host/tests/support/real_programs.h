// Finding and driving the real programs some tests talk to (Debian's
// prometheus, promtool, chromium).
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kelvix::host::test {

// The program's path on PATH (the test runners start programs by path).
inline std::string on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    ADD_FAILURE() << name << " is not installed (tools/install-deps.sh installs it)";
    return name;
}

// Prometheus scraping 127.0.0.1:`target_port` every second.
inline std::string prometheus_config(int target_port)
{
    return "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n"
           "scrape_configs:\n  - job_name: kelvix\n    static_configs:\n      - targets: ['127.0.0.1:" +
           std::to_string(target_port) + "']\n";
}

inline std::string url_encoded(const std::string& text)
{
    std::string encoded;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '_') {
            encoded += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            encoded += escaped;
        }
    }
    return encoded;
}

} // namespace kelvix::host::test
