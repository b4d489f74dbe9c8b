/*
 * minimal-host.c: a complete kelvix host in C for Linux and other POSIX
 * systems. It loads the installed module by its full path, selects a source,
 * asks for one reading, waits for it with a timeout, prints it and shuts the
 * module down. Its Windows twin is minimal-host-win32.c.
 *
 * Build against an installed kelvix (the module's path comes from the kit):
 *   cc -std=c99 minimal-host.c $(pkg-config --cflags --libs kelvix) \
 *      -DKELVIX_MODULE_PATH="\"$(pkg-config --variable=module kelvix)\"" -o minimal-host
 * or with CMake: find_package(kelvix), link kelvix::abi and define
 * KELVIX_MODULE_PATH="${KELVIX_MODULE_PATH}".
 *
 * Run:  minimal-host [INTERFACE [MODULE]]    (default: coretemp, the installed module)
 * Exit: 0 a reading was printed; 1 the plugin reported a failure or no
 *       reading came in time; 3 the module could not be loaded or refused us.
 */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <kelvix/kelvix.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#ifndef KELVIX_MODULE_PATH
#error "define KELVIX_MODULE_PATH as the installed module's path (see the top of this file)"
#endif

#define WAIT_SECONDS 5.0 /* give up on a reading after this long */

/* print and log run on the plugin's worker thread: the failure they report
 * is handed to the main thread under a lock. */
static pthread_mutex_t failure_lock = PTHREAD_MUTEX_INITIALIZER;
static char failure[512];

/* emit runs inside on_poll, on the main thread: no lock needed. */
static int readings_seen;

static int32_t host_print(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fprintf(stderr, "%s\n", text);
    /* The format tells which message it is. */
    if (strcmp(format, KELVIX_MESSAGE_INVALID_INTERFACE) == 0 || strcmp(format, KELVIX_MESSAGE_UNREADABLE) == 0) {
        pthread_mutex_lock(&failure_lock);
        snprintf(failure, sizeof failure, "%s", text);
        pthread_mutex_unlock(&failure_lock);
    }
    return 0;
}

static int32_t host_log(int32_t level, const char* text)
{
    fprintf(stderr, "warning (level %d): %s\n", (int)level, text); /* the queue is full */
    return 0;
}

static bool host_check_revision(const interface_revision* revision)
{
    (void)revision; /* any revision of the plugin will do for this host */
    return true;
}

static int32_t host_emit(int32_t event, const char* types, ...)
{
    va_list args;
    va_start(args, types);
    if (event == KELVIX_EVENT_READING) {
        const char* source = va_arg(args, const char*);
        int32_t count = va_arg(args, int32_t);
        printf("%s: %d sensors\n", source, (int)count);
        ++readings_seen;
    } else if (event == KELVIX_EVENT_SENSOR) {
        const char* name = va_arg(args, const char*);
        double celsius = va_arg(args, double);
        double load = va_arg(args, double);
        int32_t index = va_arg(args, int32_t);
        printf("  %2d  %-24s %6.1f C  %3.0f %%\n", (int)index, name, celsius, load);
    }
    va_end(args);
    return 0;
}

static double now_seconds(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void pause_briefly(void)
{
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, NULL);
}

/* Asks for one reading and polls until it arrives, the plugin reports a
 * failure, or WAIT_SECONDS pass. 0 on a reading, else 1. */
static int take_one_reading(const plugin_info* info)
{
    const double start = now_seconds();
    info->on_option("gettemp", "");
    for (;;) {
        info->on_poll(); /* readings arrive through host_emit, here */
        if (readings_seen > 0)
            return 0;
        pthread_mutex_lock(&failure_lock);
        const int failed = failure[0] != '\0';
        pthread_mutex_unlock(&failure_lock);
        if (failed)
            return 1;
        const double now = now_seconds();
        if (now - start > WAIT_SECONDS) {
            fprintf(stderr, "minimal-host: no reading within %.0f s\n", WAIT_SECONDS);
            return 1;
        }
        pause_briefly();
    }
}

int main(int argc, char** argv)
{
    const char* interface_name = argc > 1 ? argv[1] : "coretemp";
    const char* module_path = argc > 2 ? argv[2] : KELVIX_MODULE_PATH;

    /* The record must outlive the module: the plugin keeps this pointer. */
    static host_api host = {KELVIX_HOST_ABI_VERSION, 0, host_log, host_print, host_check_revision, host_emit};
    plugin_info info;
    memset(&info, 0, sizeof info);

    void* module = dlopen(module_path, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        fprintf(stderr, "minimal-host: cannot load %s: %s\n", module_path, dlerror());
        return 3;
    }
    kelvix_init_fn entry;
    void* symbol = dlsym(module, KELVIX_INIT_SYMBOL);
    memcpy(&entry, &symbol, sizeof entry); /* object to function pointer, as POSIX allows */
    if (!entry || entry(&host, &info) != KELVIX_INIT_OK) {
        fprintf(stderr, "minimal-host: %s refused the handshake\n", module_path);
        dlclose(module);
        return 3;
    }

    info.on_option("interface", interface_name);
    const int status = take_one_reading(&info);

    info.on_shutdown(); /* joins the worker: no plugin code runs after this */
    dlclose(module);
    return status;
}
