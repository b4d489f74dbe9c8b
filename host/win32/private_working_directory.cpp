// Windows: the process stays where it was started, and the record's
// fallback file is made where it always was.
#include "private_working_directory.h"

namespace kelvix::host {

std::unique_ptr<private_working_directory> private_working_directory::enter(std::string&) { return nullptr; }

private_working_directory::~private_working_directory() {}

std::string absolute_path(const std::string& path) { return path; }

void make_machine_paths_absolute() {}

} // namespace kelvix::host
