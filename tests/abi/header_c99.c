/* The public header compiles as strict C99 and fills a host record. */
#include "kelvix/kelvix.h"

/* Carries KELVIX_ABI so that its type matches the log member it initializes below. */
static int32_t KELVIX_ABI host_log(int32_t level, const char* text)
{
    (void)level;
    (void)text;
    return 0;
}

/* The separate prototype declares this external function before its definition. */
int kelvix_header_c99_check(void);
int kelvix_header_c99_check(void)
{
    host_api host = {KELVIX_HOST_ABI_VERSION, 0, host_log, 0, 0, 0};
    plugin_info info = {{0, 0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0, 0, 0, 0, 0, 0};
    kelvix_init_fn entry = 0;
    const char* names[] = {KELVIX_INIT_SYMBOL,        KELVIX_MESSAGE_OUTDATED,   KELVIX_MESSAGE_INVALID_INTERFACE,
                           KELVIX_MESSAGE_UNREADABLE, KELVIX_MESSAGE_QUEUE_FULL, KELVIX_VERSION_STRING};
    /* Reads from the objects above; the last test expects KELVIX_INIT_SYMBOL to begin with i. */
    return entry == 0 && host.log != 0 && info.revision == 0 && names[0][0] == 'i';
}
