// Where the plugin runs. When SpeedFan's record is not published, the plugin
// falls back to a file of the record's name in the current directory and
// leaves it there; kelvix-host therefore runs it in a folder of its own, so
// that nothing lands wherever the user or a monitoring agent happened to be.
// host/posix makes a fresh folder (0700, ours) in $XDG_RUNTIME_DIR or /tmp,
// host/win32 one in the user's %TEMP%; each is removed at exit.
#pragma once

#include <memory>
#include <string>

namespace kelvix::host {

class private_working_directory {
public:
    // Makes the folder and enters it. Null when it could not be made or
    // entered, with `error` saying why; the process then stays where it was.
    static std::unique_ptr<private_working_directory> enter(std::string& error);

    // Leaves the folder and removes it with the files the plugin made there.
    ~private_working_directory();
    private_working_directory(const private_working_directory&) = delete;
    private_working_directory& operator=(const private_working_directory&) = delete;

    const std::string& path() const { return path_; }

private:
    private_working_directory(std::string path, int descriptor) : path_(std::move(path)), descriptor_(descriptor) {}
    std::string path_;
    int descriptor_; // the folder, open, so it is emptied through what was made
};

// `path` as it names a file from the current directory, independent of it:
// relative paths become absolute. Empty stays empty.
std::string absolute_path(const std::string& path);

// Makes the relative paths in the environment variables that name the
// machine (KELVIX_SYSFS_ROOT, KELVIX_PROC_STAT) absolute, before the working
// directory changes under them.
void make_machine_paths_absolute();

} // namespace kelvix::host
