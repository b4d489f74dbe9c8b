// The sensor description beside SpeedFan's record: the shared-memory object
// "/SFSharedMemory_ALM.sensors", text in the format of sensor_description.h.
// Each refresh writes a new file under a temporary name in the same folder,
// with its final mode, and renames it over the old one: a reader that
// opened the description reads one whole description, never one being
// written or cut short. Nothing is ever read back from it.
#pragma once

#include <string>

namespace kelvix::providers {

class description_object {
public:
    explicit description_object(const std::string& name);
    description_object(const description_object&) = delete;
    description_object& operator=(const description_object&) = delete;

    // Puts `text` in place. False, with `error` set, when it cannot be
    // written or the name is another account's and cannot be replaced.
    bool write(const std::string& text, std::string& error);
    // Removes the description this object put in place, if any.
    void remove();
    // Removes the temporary files of ours that a publisher killed between
    // writing and renaming left behind (only one publisher runs at a time).
    void remove_leftovers();

private:
    std::string name_;
    std::string path_;
    bool written_ = false;
};

} // namespace kelvix::providers
