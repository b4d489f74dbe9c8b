#include "private_working_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kelvix::host {
namespace {

// $XDG_RUNTIME_DIR is the user's own (0700, on tmpfs, emptied at logout);
// services and agents often have none, and get /tmp.
std::string base_folder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtime != nullptr && runtime[0] == '/' && stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == geteuid() && access(runtime, W_OK | X_OK) == 0)
        return runtime;
    return "/tmp";
}

std::string errno_text()
{
    return std::strerror(errno);
}

} // namespace

std::unique_ptr<private_working_directory> private_working_directory::enter(std::string& error)
{
    // mkdtemp makes a new folder, 0700, ours, under a name nobody had: no
    // link or earlier folder can be taken for it.
    std::string pattern = base_folder() + "/kelvix-host.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        error = "cannot make a working folder in " + base_folder() + ": " + errno_text();
        return nullptr;
    }
    const std::string path = name.data();
    const int descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0 || fchdir(descriptor) != 0) {
        error = "cannot enter the working folder " + path + ": " + errno_text();
        if (descriptor >= 0)
            close(descriptor);
        rmdir(path.c_str());
        return nullptr;
    }
    return std::unique_ptr<private_working_directory>(new private_working_directory(path, descriptor));
}

private_working_directory::~private_working_directory()
{
    // The plugin makes plain files only; anything else is left, and so is
    // the folder then.
    if (const int listing = dup(descriptor_); listing >= 0) {
        if (DIR* folder = fdopendir(listing)) {
            while (const dirent* entry = readdir(folder))
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    unlinkat(descriptor_, entry->d_name, 0);
            closedir(folder);
        } else {
            close(listing);
        }
    }
    close(descriptor_);
    if (chdir("/") == 0)
        rmdir(path_.c_str());
}

std::string absolute_path(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    std::vector<char> folder(4096);
    while (getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE)
            return path;
        folder.resize(folder.size() * 2);
    }
    const std::string here = folder.data();
    return (here == "/" ? "" : here) + "/" + path;
}

void make_machine_paths_absolute()
{
    for (const char* variable : {"KELVIX_SYSFS_ROOT", "KELVIX_PROC_STAT"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0' || *value == '/')
            continue;
        const std::string absolute = absolute_path(value);
        setenv(variable, absolute.c_str(), 1);
    }
}

} // namespace kelvix::host
