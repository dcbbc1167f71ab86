/* clnt_sperror and clnt_perror: the text of a client's last call, its status
 * (the library's own clnt_sperrno text, or this file's for the codes it has
 * no text for) followed by the details the status selects. clnt_sperror's text lives in a buffer of the calling thread. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kit_internal.h"

#define KIT_ERROR_TEXT_SIZE 512

#if defined(_WIN32)
/* Compiler thread-locals would tie mingw-w64 hosts to the pthread DLL, so
 * Windows gets a fiber-local slot (windows.h comes with norv.h) whose
 * callback frees a thread's buffer when the thread ends. */
static INIT_ONCE slot_once = INIT_ONCE_STATIC_INIT;
static DWORD slot = FLS_OUT_OF_INDEXES;

static void WINAPI release_text(void *text) { free(text); }

static BOOL CALLBACK make_slot(PINIT_ONCE once, void *parameter, void **context)
{
    (void)once;
    (void)parameter;
    (void)context;
    slot = FlsAlloc(release_text);
    return TRUE;
}

/* The calling thread's buffer, or null when none can be had. */
static char *thread_text(void)
{
    char *text;
    InitOnceExecuteOnce(&slot_once, make_slot, NULL, NULL);
    if (slot == FLS_OUT_OF_INDEXES)
        return NULL;
    text = (char *)FlsGetValue(slot);
    if (text == NULL) {
        text = (char *)calloc(KIT_ERROR_TEXT_SIZE, 1);
        if (text != NULL && !FlsSetValue(slot, text)) {
            free(text);
            text = NULL;
        }
    }
    return text;
}
#else
#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L && !defined(__STDC_NO_THREADS__)
static _Thread_local char text_buffer[KIT_ERROR_TEXT_SIZE];
#else
static __thread char text_buffer[KIT_ERROR_TEXT_SIZE];
#endif

static char *thread_text(void) { return text_buffer; }
#endif

/* The reasons of RFC 5531's auth_stat. */
static const char *auth_reason_text(int32_t reason)
{
    static const char *const texts[] = {
        "success",
        "bad credential (seal broken)",
        "client must begin new session",
        "bad verifier (seal broken)",
        "verifier expired or replayed",
        "rejected for security reasons",
        "bogus response verifier",
        "reason unknown",
    };
    if (reason < 0 || reason >= (int32_t)(sizeof texts / sizeof texts[0]))
        return "unknown reason";
    return texts[reason];
}

/* A few lower-case words for the common Winsock codes, the rows the
 * library reads too (common/socket_error_words.h); null for other
 * numbers. The C
 * runtime's strerror knows no Winsock code. */
static const char *socket_error_words(int32_t code)
{
    static const struct {
        int32_t code;
        const char *text;
    } words[] = {
#define SOCKET_ERROR_WORD(code, text) {code, text},
#include "common/socket_error_words.h"
#undef SOCKET_ERROR_WORD
    };
    size_t i;
    for (i = 0; i < sizeof words / sizeof words[0]; ++i) {
        if (words[i].code == code)
            return words[i].text;
    }
    return NULL;
}

/* The statuses above RS_UNKNOWN_PROTO, for which the library's clnt_sperrno
 * has only its text for an unknown code, in plain words. */
static const struct {
    rpc_status status;
    const char *text;
} status_texts[] = {
    {RS_INTR, "RPC: Interrupted"},
    {RS_UNKNOWN_ADDRESS, "RPC: No address or port for the server"},
    {RS_TRANSPORT_ERROR, "RPC: The transport cannot be used"},
    {RS_CANT_BROADCAST, "RPC: No transport to broadcast on"},
    {RS_ADDR_CONVERSION_FAILED, "RPC: The binding service gave an unusable address"},
};

static const char *status_text(rpc_status status)
{
    size_t i;
    for (i = 0; i < sizeof status_texts / sizeof status_texts[0]; i++)
        if (status_texts[i].status == status)
            return status_texts[i].text;
    return clnt_sperrno(status);
}

/* Writes the text into buffer (size bytes), cut to fit. */
static void compose(client_handle *c, const char *prefix, char *buffer, size_t size)
{
    rpc_error error;
    size_t length;
    const char *words;
    memset(&error, 0, sizeof error);
    c->ops->get_error(c, &error);
    if (prefix != NULL)
        snprintf(buffer, size, "%s: %s", prefix, status_text(error.status));
    else
        snprintf(buffer, size, "%s", status_text(error.status));
    length = strlen(buffer);
    switch (error.status) {
    case RS_CANT_SEND:
    case RS_CANT_RECV:
    case RS_SYSTEM_ERROR:
        /* Error numbers are Winsock codes on every platform. */
        words = socket_error_words(error.u1.error_number);
        if (words != NULL)
            snprintf(buffer + length, size - length, "; errno = %ld (%s)",
                     (long)error.u1.error_number, words);
        else
            snprintf(buffer + length, size - length, "; errno = %ld", (long)error.u1.error_number);
        break;
    case RS_VERS_MISMATCH:
    case RS_PROG_VERS_MISMATCH:
        snprintf(buffer + length, size - length, "; low version = %lu, high version = %lu",
                 (unsigned long)error.u1.low_version, (unsigned long)error.u2.high_version);
        break;
    case RS_AUTH_ERROR:
        snprintf(buffer + length, size - length, "; why = %s",
                 auth_reason_text(error.u1.auth_reason));
        break;
    default:
        break;
    }
}

const char *NORV_CALL clnt_sperror(client_handle *c, const char *prefix)
{
    char *text = thread_text();
    rpc_error error;
    if (text == NULL) {
        /* Without a buffer, the status alone, from the library's table. */
        memset(&error, 0, sizeof error);
        c->ops->get_error(c, &error);
        return status_text(error.status);
    }
    compose(c, prefix, text, KIT_ERROR_TEXT_SIZE);
    return text;
}

/* The line is composed whole and written with one call, so lines of
 * concurrent callers do not interleave. */
void NORV_CALL clnt_perror(client_handle *c, const char *prefix)
{
    char line[KIT_ERROR_TEXT_SIZE + 1];
    size_t length;
    compose(c, prefix, line, KIT_ERROR_TEXT_SIZE);
    length = strlen(line);
    line[length] = '\n';
    fwrite(line, 1, length + 1, stderr);
}
