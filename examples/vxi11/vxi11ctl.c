/*
 * vxi11ctl: sends one command to a VXI-11 instrument and prints its answer,
 * or waits for a service request.
 *
 *   vxi11ctl [-d DEVICE] [-t MS] [-l] HOST COMMAND
 *   vxi11ctl --wait-srq [-d DEVICE] [-t MS] HOST
 *
 * Exit status: 0 done, 1 a failure (one line on standard error), 2 bad
 * arguments (with the usage), 130 interrupted (Ctrl+C).
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "norv.h"
#include "norv_kit.h"

#include "vxi11_controller.h"
#include "vxi11ctl_interrupt.h"

/* Parses the command line, opens one link to the instrument, then either exchanges one command or
   waits for a service request, and turns the outcome into an exit status. Ctrl+C is handled on
   another thread, which aborts the watched link and sets the watched event. A call that returns
   early therefore does not tell why, and the open, lock, exchange and wait steps ask
   vxi11ctl_interrupted() before they report a failure. The link and the event are handed over with
   vxi11ctl_watch and withdrawn before they are closed or destroyed. */
#define EXIT_FAILED 1
#define EXIT_USAGE 2
#define EXIT_INTERRUPTED 130

static const char usage_text[] = "usage: vxi11ctl [-d DEVICE] [-t MS] [-l] HOST COMMAND\n"
                                 "       vxi11ctl --wait-srq [-d DEVICE] [-t MS] HOST\n";

/* The strings are not copied: they point into argv or at a literal. command is null exactly when
   wait_srq is set, once parse has succeeded. */
struct options {
    const char *device;
    uint32_t timeout_ms;
    int lock;
    int wait_srq;
    const char *host;
    const char *command;
};

static int usage(const char *problem)
{
    if (problem != NULL)
        fprintf(stderr, "vxi11ctl: %s\n", problem);
    fputs(usage_text, stderr);
    return EXIT_USAGE;
}

/* A time-out in milliseconds: decimal, 1 to 2^31 - 1. */
static int parse_ms(const char *text, uint32_t *ms)
{
    char *end = NULL;
    unsigned long value;
    /* strtoul would skip blanks and accept a sign, turning "-1" into a huge value, so the first
       character must be a digit. */
    if (text == NULL || *text < '0' || *text > '9')
        return 0;
    /* strtoul sets errno on overflow but does not clear it on success. */
    errno = 0;
    value = strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value == 0 || value > 0x7fffffffUL)
        return 0;
    *ms = (uint32_t)value;
    return 1;
}

/* 0 when the arguments are good, else the exit status of the usage. */
static int parse(int argc, char **argv, struct options *o)
{
    int i = 1;
    o->device = "inst0";
    o->timeout_ms = 10000;
    o->lock = 0;
    o->wait_srq = 0;
    /* A lone "-" is not an option and ends the loop as the host. */
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        const char *a = argv[i];
        if (strcmp(a, "-d") == 0) {
            /* The next argument is taken whatever it looks like, so "-d -l" names a device "-l". */
            if (++i == argc || argv[i][0] == '\0')
                return usage("-d needs a device name");
            o->device = argv[i];
        } else if (strcmp(a, "-t") == 0) {
            if (++i == argc || !parse_ms(argv[i], &o->timeout_ms))
                return usage("-t needs a time-out in milliseconds (1 to 2147483647)");
        } else if (strcmp(a, "-l") == 0) {
            o->lock = 1;
        } else if (strcmp(a, "--wait-srq") == 0) {
            o->wait_srq = 1;
        } else if (strcmp(a, "--") == 0) {
            /* Steps past "--", so that a host starting with a dash can follow. */
            ++i;
            break;
        } else {
            char problem[128];
            snprintf(problem, sizeof problem, "unknown option %.64s", a);
            return usage(problem);
        }
    }
    if (i == argc)
        return usage("no host given");
    o->host = argv[i++];
    if (o->wait_srq) {
        if (i != argc)
            return usage("--wait-srq takes no command");
        o->command = NULL;
        return 0;
    }
    if (i == argc)
        return usage("no command given");
    o->command = argv[i++];
    if (i != argc)
        return usage("one command at a time (quote it)");
    return 0;
}

static int fail(void)
{
    fprintf(stderr, "vxi11ctl: %s\n", vxi11_last_failure());
    return EXIT_FAILED;
}

static int interrupted(void)
{
    fputs("aborted\n", stderr);
    return EXIT_INTERRUPTED;
}

/* Trailing blanks and line ends are ignored, so "*IDN? " is a query; an empty or all-blank command
   is not. */
static int ends_in_question_mark(const char *command)
{
    size_t n = strlen(command);
    while (n > 0 && (command[n - 1] == ' ' || command[n - 1] == '\t' || command[n - 1] == '\r' ||
                     command[n - 1] == '\n'))
        --n;
    return n > 0 && command[n - 1] == '?';
}

/* Writes the command with a newline and, for a query, prints the answer. */
static int exchange(vxi11_link *link, const char *command)
{
    size_t n = strlen(command);
    /* Room for the newline and a terminator; only the n + 1 bytes up to the newline are sent. */
    char *line = (char *)malloc(n + 2);
    char *answer = NULL;
    size_t length = 0;
    int32_t result;
    if (line == NULL) {
        fputs("vxi11ctl: out of memory\n", stderr);
        return EXIT_FAILED;
    }
    memcpy(line, command, n);
    line[n] = '\n';
    line[n + 1] = '\0';
    result = vxi11_write(link, line, n + 1);
    free(line);
    /* Asked before the result is looked at: an aborted write would otherwise be reported as an
       ordinary failure, and a write that succeeded must not go on to the read. */
    if (vxi11ctl_interrupted())
        return interrupted();
    if (result != VXI11_OK)
        return fail();
    if (!ends_in_question_mark(command))
        return 0;
    result = vxi11_read(link, &answer, &length);
    if (vxi11ctl_interrupted()) {
        free(answer);
        return interrupted();
    }
    if (result != VXI11_OK)
        return fail();
    /* One line: the answer's own line end (and any blanks after it) go. */
    while (length > 0 && (answer[length - 1] == '\n' || answer[length - 1] == '\r'))
        --length;
    /* Written by length, so zero bytes inside the answer do not cut it short. An answer "1.25\r\n"
       comes out as "1.25" and one newline. */
    fwrite(answer, 1, length, stdout);
    fputc('\n', stdout);
    fflush(stdout);
    free(answer);
    return 0;
}

/* Runs on the link's server thread, so it only wakes the main thread; further requests leave the
   event set. */
static void on_service_request(vxi11_link *link, void *context)
{
    (void)link;
    vxi11_event_set((vxi11_event *)context);
}

static int wait_for_srq(vxi11_link *link, uint32_t timeout_ms)
{
    vxi11_event *arrived = vxi11_event_create();
    int status;
    if (arrived == NULL) {
        fputs("vxi11ctl: out of memory\n", stderr);
        return EXIT_FAILED;
    }
    /* Watched before requests are enabled, so a Ctrl+C during the enabling already sets the event
       and the wait returns at once. */
    vxi11ctl_watch(link, arrived);
    if (vxi11_enable_srq(link, on_service_request, arrived) != VXI11_OK) {
        status = vxi11ctl_interrupted() ? interrupted() : fail();
    } else {
        int got = vxi11_event_wait(arrived, timeout_ms);
        /* A request and an interrupt set the same event, so got alone cannot tell them apart. */
        if (vxi11ctl_interrupted()) {
            status = interrupted();
        } else if (got) {
            puts("srq");
            fflush(stdout);
            status = 0;
        } else {
            fprintf(stderr, "vxi11ctl: no service request within %lu ms\n",
                    (unsigned long)timeout_ms);
            status = EXIT_FAILED;
        }
        /* Disabling joins the server thread, after which no callback can touch the event. This has
           to come before the event is destroyed. */
        vxi11_enable_srq(link, NULL, NULL);
    }
    vxi11ctl_watch(link, NULL);
    vxi11_event_destroy(arrived);
    return status;
}

static int run(const struct options *o)
{
    vxi11_link *link = vxi11_open(o->host, o->device, o->timeout_ms);
    int status;
    if (link == NULL)
        return vxi11ctl_interrupted() ? interrupted() : fail();
    vxi11ctl_watch(link, NULL);
    /* Catches a Ctrl+C that came during the open, when there was no watched link to abort. */
    if (vxi11ctl_interrupted()) {
        status = interrupted();
    } else if (o->lock && vxi11_lock(link, o->timeout_ms) != VXI11_OK) {
        status = vxi11ctl_interrupted() ? interrupted() : fail();
    } else {
        status = o->wait_srq ? wait_for_srq(link, o->timeout_ms) : exchange(link, o->command);
        /* A failed unlock changes the status only after success, so the first failure keeps its
           exit status. */
        if (o->lock && vxi11_unlock(link) != VXI11_OK && status == 0)
            status = fail();
    }
    /* Takes the watch lock and so waits for an abort in progress; a later interrupt finds no link
       to use while it is being closed. */
    vxi11ctl_watch(NULL, NULL);
    if (vxi11_close(link) != VXI11_OK && status == 0)
        status = fail();
    return status;
}

int main(int argc, char **argv)
{
    struct options o = {0};
    int status;
    /* Help is recognised only as the sole argument; beside others, parse rejects it as an unknown
       option. */
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
        fputs(usage_text, stdout);
        return 0;
    }
    status = parse(argc, argv, &o);
    if (status != 0)
        return status;
    /* Comes before the library starts because on POSIX new threads inherit the blocked SIGINT,
       which leaves the signal to the thread waiting for it. */
    if (vxi11ctl_catch_interrupts() != 0) {
        fputs("vxi11ctl: cannot catch Ctrl+C\n", stderr);
        return EXIT_FAILED;
    }
    if (!norv_startup()) {
        fputs("vxi11ctl: cannot start the library\n", stderr);
        return EXIT_FAILED;
    }
    status = run(&o);
    /* The thread that waits for Ctrl+C may still hold per-thread records;
     * the process ends right after, which frees them. */
    norv_shutdown();
    return status;
}
