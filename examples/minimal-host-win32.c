/*
 * minimal-host-win32.c: the Windows twin of minimal-host.c. It loads
 * kelvix.dll by its full path beside this program (never from the current
 * directory), selects a source, asks for one reading, waits for it with a
 * timeout, prints it and shuts the module down before unloading it.
 *
 * Build (32-bit, like kelvix.dll):
 *   i686-w64-mingw32-gcc -std=c99 minimal-host-win32.c -I<kelvix>/include -o minimal-host.exe
 * Put minimal-host.exe beside kelvix.dll and GetCoreTempInfo.dll.
 *
 * Run:  minimal-host [INTERFACE [MODULE]]    (default: coretemp, kelvix.dll beside the program)
 * Exit: 0 a reading was printed; 1 the plugin reported a failure or no
 *       reading came in time; 3 the module could not be loaded or refused us.
 */
#include <windows.h>

#include <kelvix/kelvix.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#define WAIT_MILLISECONDS 5000 /* give up on a reading after this long */

/* print and log run on the plugin's worker thread: the failure they report
 * is handed to the main thread under a lock. */
static CRITICAL_SECTION failure_lock;
static char failure[512];

/* emit runs inside on_poll, on the main thread: no lock needed. */
static int readings_seen;

static int32_t KELVIX_ABI host_print(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fprintf(stderr, "%s\n", text);
    /* The format tells which message it is. */
    if (strcmp(format, KELVIX_MESSAGE_INVALID_INTERFACE) == 0 || strcmp(format, KELVIX_MESSAGE_UNREADABLE) == 0) {
        EnterCriticalSection(&failure_lock);
        snprintf(failure, sizeof failure, "%s", text);
        LeaveCriticalSection(&failure_lock);
    }
    return 0;
}

static int32_t KELVIX_ABI host_log(int32_t level, const char* text)
{
    fprintf(stderr, "warning (level %d): %s\n", (int)level, text); /* the queue is full */
    return 0;
}

static bool KELVIX_ABI host_check_revision(const interface_revision* revision)
{
    (void)revision; /* any revision of the plugin will do for this host */
    return true;
}

static int32_t KELVIX_ABI host_emit(int32_t event, const char* types, ...)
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
    fflush(stdout);
    return 0;
}

/* Asks for one reading and polls until it arrives, the plugin reports a
 * failure, or WAIT_MILLISECONDS pass. 0 on a reading, else 1. */
static int take_one_reading(const plugin_info* info)
{
    const DWORD start = GetTickCount();
    info->on_option("gettemp", "");
    for (;;) {
        info->on_poll(); /* readings arrive through host_emit, here */
        if (readings_seen > 0)
            return 0;
        EnterCriticalSection(&failure_lock);
        const int failed = failure[0] != '\0';
        LeaveCriticalSection(&failure_lock);
        if (failed)
            return 1;
        const DWORD now = GetTickCount();
        if (now - start > WAIT_MILLISECONDS) {
            fprintf(stderr, "minimal-host: no reading within %d s\n", WAIT_MILLISECONDS / 1000);
            return 1;
        }
        Sleep(10);
    }
}

/* kelvix.dll in this program's own folder, as a full path. */
static int module_beside_program(char* path, DWORD size)
{
    const DWORD length = GetModuleFileNameA(NULL, path, size);
    if (length == 0 || length >= size)
        return 0;
    char* slash = strrchr(path, '\\');
    if (!slash || (size_t)(slash + 1 - path) + sizeof "kelvix.dll" > size)
        return 0;
    strcpy(slash + 1, "kelvix.dll");
    return 1;
}

int main(int argc, char** argv)
{
    const char* interface_name = argc > 1 ? argv[1] : "coretemp";
    char beside[MAX_PATH];
    const char* module_path = argc > 2 ? argv[2] : (module_beside_program(beside, sizeof beside) ? beside : NULL);
    if (!module_path) {
        fprintf(stderr, "minimal-host: cannot tell where this program is\n");
        return 3;
    }

    /* The record must outlive the module: the plugin keeps this pointer. */
    static host_api host = {KELVIX_HOST_ABI_VERSION, 0, host_log, host_print, host_check_revision, host_emit};
    plugin_info info;
    memset(&info, 0, sizeof info);
    InitializeCriticalSection(&failure_lock);

    HMODULE module = LoadLibraryA(module_path);
    if (!module) {
        fprintf(stderr, "minimal-host: cannot load %s (error %lu)\n", module_path, (unsigned long)GetLastError());
        return 3;
    }
    kelvix_init_fn entry = (kelvix_init_fn)(void (*)(void))GetProcAddress(module, KELVIX_INIT_SYMBOL);
    if (!entry || entry(&host, &info) != KELVIX_INIT_OK) {
        fprintf(stderr, "minimal-host: %s refused the handshake\n", module_path);
        FreeLibrary(module);
        return 3;
    }

    info.on_option("interface", interface_name);
    const int status = take_one_reading(&info);

    info.on_shutdown(); /* stops the worker: only then may the DLL go */
    FreeLibrary(module);
    DeleteCriticalSection(&failure_lock);
    return status;
}
