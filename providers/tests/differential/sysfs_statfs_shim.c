/* Preloaded into lm-sensors' `sensors` by the differential suite: libsensors
 * reads /sys only when statfs says it is a sysfs, and there a sample
 * machine's tree is bind-mounted over /sys. Every other path, and every
 * other field, is the real answer. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <linux/magic.h>
#include <string.h>
#include <sys/vfs.h>

typedef int (*statfs_fn)(const char*, struct statfs*);

__attribute__((visibility("default"))) int statfs(const char* path, struct statfs* info)
{
    const statfs_fn real = (statfs_fn)dlsym(RTLD_NEXT, "statfs");
    const int result = real(path, info);
    if (result == 0 && strcmp(path, "/sys") == 0) {
        info->f_type = SYSFS_MAGIC;
    }
    return result;
}
