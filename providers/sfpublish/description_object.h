// The sensor description beside SpeedFan's record: the shared-memory object
// "/SFSharedMemory_ALM.sensors", text in the format of sensor_description.h,
// written whole at each refresh. Readers read it with read(2): it changes
// size, so it is never mapped, and a reader that meets it half-written finds
// no "end" line and takes it as absent. The publisher keeps the object open
// and writes through that descriptor: once its name is taken by another
// publisher, it writes only into the object it opened.
#pragma once

#include <string>

namespace kelvix::providers {

class description_object {
public:
    explicit description_object(std::string name) : name_(std::move(name)) {}
    ~description_object();
    description_object(const description_object&) = delete;
    description_object& operator=(const description_object&) = delete;

    // Replaces the contents. False, with `error` set, when the object cannot
    // be written or belongs to another account (which is left alone).
    bool write(const std::string& text, std::string& error);
    void remove();

    // The text now in the object; empty when there is none.
    std::string current() const;

private:
    bool open(std::string& error);

    std::string name_;
    int fd_ = -1;
};

} // namespace kelvix::providers
