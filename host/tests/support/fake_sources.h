// Environment for running kelvix-host on the real module with the stand-in
// monitoring programs: they are found first on the library path and follow
// the script file named by KELVIX_FAKE_SCRIPT.
#pragma once

#include "child_process.h"
#include "scratch_folder.h"

#include <string>

namespace kelvix::host::test {

// Writes `script` (lines such as "coretemp_result 1") into the folder and
// returns the environment that points the stand-ins at it.
inline kelvix::test::environment with_fake_script(const kelvix::test::scratch_folder& folder, const std::string& script,
                                                  const std::string& library_path = KELVIX_HOST_FAKES_DIR)
{
    return {{"LD_LIBRARY_PATH", library_path},
            {"KELVIX_FAKE_SCRIPT", folder.write_file("fake-script", script).string()}};
}

} // namespace kelvix::host::test
