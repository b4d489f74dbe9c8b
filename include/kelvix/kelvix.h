/*
 * kelvix — hardware-temperature plugin: the host ABI.
 *
 * A host loads the kelvix module, looks up its one export `init` and calls it
 * with a record of host operations (`host_api`) and a record the plugin fills
 * (`plugin_info`). From then on the host drives the plugin through the three
 * hooks found in `plugin_info`:
 *
 *   on_option("interface", "coretemp")   select a source
 *   on_option("gettemp", "")             ask for one reading (taken on the
 *                                        plugin's own thread)
 *   on_poll()                            receive queued readings as events
 *   on_shutdown()                        stop the plugin's thread
 *
 * Readings arrive through `host_api.emit` inside `on_poll`:
 *   event 36, types "sd":   source name, sensor count
 *   event 37, types "sffd": sensor name, temperature (deg C), load, index (from 1)
 *
 * Layout: the natural C layout of the field types below, in this order. On a
 * 32-bit target every field is one 4-byte word; the word numbers are given
 * beside each field and checked at compile time. Words marked "host" belong to
 * the host: the plugin never reads or writes them.
 *
 * Threads: the plugin has exactly one thread of its own, the worker. Each
 * function below says on which thread it runs. The worker starts with every
 * asynchronous signal blocked (POSIX): the host's handlers never run on it.
 *
 * Re-entry: log, print and emit are called with the plugin's data lock held
 * (so a host must not wait inside them for one of its own threads that is
 * inside a hook). From inside any of them the host may call every hook and
 * init:
 *   on_option    works as usual;
 *   on_poll      returns at once when called by the thread that is already
 *                inside on_poll (the delivery under way goes on in order, so
 *                a reading's events are never split by another's);
 *   on_shutdown  asks the worker to stop and returns 0 without waiting for
 *                it; the next on_shutdown from outside a callback, or the
 *                unload, waits for it.
 * A host may call exit() anywhere, inside a callback too: the module never
 * waits at exit for a worker that needs a lock the exiting thread holds.
 *
 * This header is valid C99 and C++.
 */
#ifndef KELVIX_KELVIX_H
#define KELVIX_KELVIX_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* Calling convention of every function crossing the boundary: the platform's
 * default C convention (cdecl on 32-bit Windows). */
#if defined(_WIN32) && !defined(_WIN64)
#define KELVIX_ABI __cdecl
#else
#define KELVIX_ABI
#endif

/* Marks the module's export. Host code sees a plain declaration. */
#if defined(KELVIX_BUILDING_MODULE)
#if defined(_WIN32)
#define KELVIX_EXPORT __declspec(dllexport)
#else
#define KELVIX_EXPORT __attribute__((visibility("default")))
#endif
#else
#define KELVIX_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The value a host puts in host_api.abi_version. */
#define KELVIX_HOST_ABI_VERSION 1

/* The module's version, as init writes it into plugin_info.version_a, and
 * the second version triple it writes into version_b. */
#define KELVIX_VERSION_MAJOR 0
#define KELVIX_VERSION_MINOR 4
#define KELVIX_VERSION_PATCH 8
#define KELVIX_VERSION_STRING "0.4.8"
#define KELVIX_VERSION_B_MAJOR 0
#define KELVIX_VERSION_B_MINOR 8
#define KELVIX_VERSION_B_PATCH 0

/* The messages the plugin sends, exactly as passed to print (as the format;
 * "%s" is the interface name) and log, so that a host can recognise them by
 * comparing the format pointer's text instead of copying literals. */
#define KELVIX_MESSAGE_OUTDATED "plugin kelvix is oudated, please get a newer version"
#define KELVIX_MESSAGE_INVALID_INTERFACE "kelvix plugin: invalid interface: %s"
#define KELVIX_MESSAGE_UNREADABLE \
    "kelvix plugin: unable to read temperatures from (%s): maybe not running or device not present?"
#define KELVIX_MESSAGE_QUEUE_FULL "kelvix plugin: warning: temperature queue is full!"
#define KELVIX_LOG_LEVEL_WARNING 2 /* the level of KELVIX_MESSAGE_QUEUE_FULL */

/* Event numbers delivered through host_api.emit. */
#define KELVIX_EVENT_READING 36 /* "sd": source, sensor count            */
#define KELVIX_EVENT_SENSOR 37  /* "sffd": name, temperature, load, index */

/* Revision the plugin presents to host_api.check_revision: {8, 55}. */
typedef struct interface_revision {
    int32_t major;
    int32_t minor;
} interface_revision;

/* Operations the host offers the plugin. Owned by the host; the plugin keeps
 * the pointer passed to init and never copies the record, so it must stay
 * valid until the module is unloaded. */
typedef struct host_api {
    /* word 0: must be KELVIX_HOST_ABI_VERSION (1), else init returns 2. */
    int32_t abi_version;
    /* word 1, host: never read by the plugin. */
    uintptr_t host_word;
    /* word 2: shows a warning. The plugin uses level 2 only, for
     * KELVIX_MESSAGE_QUEUE_FULL. Called on the worker thread, possibly while
     * a host thread is inside a hook, with the data lock held: every hook may
     * be called from inside it (see Re-entry). Result ignored. */
    int32_t(KELVIX_ABI* log)(int32_t level, const char* text);
    /* word 3: shows a message; printf-style format and arguments: one of the
     * KELVIX_MESSAGE_ formats. Called on the host's thread from init
     * (KELVIX_MESSAGE_OUTDATED) and on the worker thread
     * (KELVIX_MESSAGE_INVALID_INTERFACE, KELVIX_MESSAGE_UNREADABLE, with the
     * interface name), always with the data lock held: every hook may be
     * called from inside it (see Re-entry). Result ignored. */
    int32_t(KELVIX_ABI* print)(const char* format, ...);
    /* word 4: false when the host deems the plugin too old. Called once per
     * init, on the calling thread, with no lock of the plugin's held. The
     * revision record is the module's and valid during the call. */
    bool(KELVIX_ABI* check_revision)(const interface_revision* revision);
    /* word 5: delivers one event; one argument per type letter:
     * 's' const char* (valid during the call only), 'd' int32_t, 'f' double.
     * Called only from inside on_poll, on the thread calling on_poll, with the
     * plugin's data lock held (see Re-entry). Result ignored. */
    int32_t(KELVIX_ABI* emit)(int32_t event, const char* types, ...);
} host_api;

/* Hooks the plugin hands to the host through plugin_info. */

/* Stops and joins the worker; always returns 0; safe to call again. Any host
 * thread; blocks while a reading is in progress. From inside a callback it
 * only asks the worker to stop and returns (see Re-entry). Not from DllMain
 * (Windows): under the loader lock it too only asks the worker to stop and
 * returns; the worker is joined by the next call from outside, or at the
 * unload. */
typedef int32_t(KELVIX_ABI* kelvix_shutdown_fn)(void);
/* Delivers every queued reading through emit, oldest first. Any host thread;
 * never waits for a source. Called again from inside emit it returns at once
 * (see Re-entry). */
typedef void(KELVIX_ABI* kelvix_poll_fn)(void);
/* "interface" (exact name): the value selects the source — "speedfan",
 * "coretemp", "nvgpu" or "generic" (the default, Core Temp). Names beginning
 * with "gettemp": request one reading; the value is ignored. A request made
 * while no reading is in progress (right after init, between readings) is
 * remembered until the worker takes it, so one request after each outcome is
 * enough; one made while the worker is inside a source is dropped; several
 * made while it is idle give one reading. Returns false for any other name.
 * Any host thread; never waits for a source. */
typedef bool(KELVIX_ABI* kelvix_option_fn)(const char* name, const char* value);

/* Filled by init. Owned by the host; words 0 to 3 and 11 are the host's. */
typedef struct plugin_info {
    uintptr_t host_words[4];         /* words 0-3, host            */
    int32_t version_a[3];            /* words 4-6: 0, 4, 8         */
    int32_t version_b[3];            /* words 7-9: 0, 8, 0         */
    const char* revision;            /* word 10: 7 lowercase hex digits,
                                            valid until the module is unloaded */
    uintptr_t host_word_11;          /* word 11, host              */
    kelvix_shutdown_fn on_shutdown;  /* word 12                    */
    kelvix_poll_fn on_poll;          /* word 13                    */
    kelvix_option_fn on_option;      /* word 14                    */
    const char* const* option_names; /* word 15: "interface", "gettemp", NULL;
                                            valid until the module is unloaded */
} plugin_info;

/* init results. */
#define KELVIX_INIT_OK 0           /* plugin_info filled */
#define KELVIX_INIT_OUTDATED 1     /* check_revision said no; info untouched */
#define KELVIX_INIT_BAD_HOST_ABI 2 /* abi_version is not 1; nothing done */

/* The module's only export, "init". Stores `host` (also when it fails),
 * checks the host record and the revision and fills `info`. May be called
 * again; each call replaces the stored host record. Host's thread; starts
 * nothing and waits for no thread (it may be called where new threads cannot
 * start, such as under the Windows loader lock). Hosts look it up by name
 * (dlsym, GetProcAddress) as a kelvix_init_fn; only the module itself sees
 * the declaration, so that a host function of that name never clashes. */
typedef int32_t(KELVIX_ABI* kelvix_init_fn)(host_api* host, plugin_info* info);
#define KELVIX_INIT_SYMBOL "init"
#if defined(KELVIX_BUILDING_MODULE)
KELVIX_EXPORT int32_t KELVIX_ABI init(host_api* host, plugin_info* info);
#endif

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Word positions, checked on every 32-bit target. */
#if UINTPTR_MAX == 0xFFFFFFFFu
#include <stddef.h>
#ifdef __cplusplus
#define KELVIX_STATIC_ASSERT static_assert
#else
#define KELVIX_STATIC_ASSERT _Static_assert
#endif
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L) || defined(__GNUC__)
#define KELVIX_WORD(type, field, word) \
    KELVIX_STATIC_ASSERT(offsetof(type, field) == (word)*4, #type "." #field " is not at word " #word)
#ifdef __GNUC__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
KELVIX_WORD(host_api, abi_version, 0);
KELVIX_WORD(host_api, host_word, 1);
KELVIX_WORD(host_api, log, 2);
KELVIX_WORD(host_api, print, 3);
KELVIX_WORD(host_api, check_revision, 4);
KELVIX_WORD(host_api, emit, 5);
KELVIX_STATIC_ASSERT(sizeof(host_api) == 6 * 4, "host_api is six words");
KELVIX_WORD(plugin_info, host_words, 0);
KELVIX_WORD(plugin_info, version_a, 4);
KELVIX_WORD(plugin_info, version_b, 7);
KELVIX_WORD(plugin_info, revision, 10);
KELVIX_WORD(plugin_info, host_word_11, 11);
KELVIX_WORD(plugin_info, on_shutdown, 12);
KELVIX_WORD(plugin_info, on_poll, 13);
KELVIX_WORD(plugin_info, on_option, 14);
KELVIX_WORD(plugin_info, option_names, 15);
KELVIX_STATIC_ASSERT(sizeof(plugin_info) == 16 * 4, "plugin_info is sixteen words");
KELVIX_STATIC_ASSERT(sizeof(interface_revision) == 2 * 4, "interface_revision is two words");
#ifdef __GNUC__
#pragma GCC diagnostic pop
#endif
#undef KELVIX_WORD
#endif
#endif

#endif /* KELVIX_KELVIX_H */
