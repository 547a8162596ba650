/*
 * Stands in for wine-preloader, which Debian's 32-bit Wine does not ship,
 * when 32-bit Wine runs under user-mode emulation (qemu-i386) on a kernel
 * that refuses 32-bit code.
 *
 * Without a preloader, every i386 Wine process reserves its address space
 * itself, with thousands of mmap tries that qemu refuses one page-table scan
 * at a time: about 40 s of CPU for each process. Loaded with LD_PRELOAD, this
 * library does the preloader's job before Wine starts: it reserves the free
 * parts of the address ranges Wine wants, one mmap each, and hands them to
 * Wine through wine_main_preload_info, the variable the wine loader exports
 * for its preloader. Wine then takes those reservations as they are. It
 * also has glibc load its unwinder before Wine starts any thread (see
 * load_unwinder).
 *
 * Built twice by scripts/suites/windows.sh: this i386 library, and an empty
 * x86-64 twin (NATIVE_TWIN defined) so that native programs which inherit
 * LD_PRELOAD load a library that does nothing.
 */
#ifndef NATIVE_TWIN

#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/mman.h>

struct preload_info {
    void *addr;
    size_t size;
};

struct range {
    unsigned long start, end;
};

/* The ranges the preloader reserves for Wine on i386. */
static const struct range wanted[] = {
    {0x00010000UL, 0x30000000UL},
    {0x7f000000UL, 0xffff0000UL},
};

enum { max_mappings = 1024, max_reserved = 64 };

static struct range mappings[max_mappings];
static int mapping_count;

/* Ended by a zero entry, as Wine expects. */
static struct preload_info reserved[max_reserved + 1];
static int reserved_count;

/* The process's mappings, in address order, from /proc/self/maps. */
static int read_mappings(void)
{
    FILE *maps = fopen("/proc/self/maps", "r");
    unsigned long start, end;
    char line[512];

    if (maps == NULL)
        return -1;
    while (mapping_count < max_mappings && fgets(line, sizeof line, maps) != NULL) {
        if (sscanf(line, "%lx-%lx", &start, &end) != 2)
            continue;
        mappings[mapping_count].start = start;
        mappings[mapping_count].end = end;
        mapping_count++;
    }
    fclose(maps);
    return 0;
}

static void reserve(unsigned long start, unsigned long end)
{
    void *p;

    if (start >= end || reserved_count == max_reserved)
        return;
    p = mmap((void *)start, end - start, PROT_NONE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        return;
    if (p != (void *)start) {
        munmap(p, end - start);
        return;
    }
    reserved[reserved_count].addr = p;
    reserved[reserved_count].size = end - start;
    reserved_count++;
}

/* Reserves the gaps between the mappings inside one wanted range. */
static void reserve_free_parts(struct range r)
{
    unsigned long cursor = r.start;
    int i;

    for (i = 0; i < mapping_count && cursor < r.end; i++) {
        if (mappings[i].end <= cursor)
            continue;
        if (mappings[i].start >= r.end)
            break;
        if (mappings[i].start > cursor)
            reserve(cursor, mappings[i].start);
        cursor = mappings[i].end;
    }
    if (cursor < r.end)
        reserve(cursor, r.end);
}

/*
 * glibc loads libgcc_s.so.1 through the dynamic loader the first time a
 * thread of the process ends (pthread_exit unwinds the thread's stack with
 * it), then keeps it. Wine's server sends SIGQUIT to every thread of a
 * process it ends, Wine leaves SIGQUIT unblocked while a thread exits, and
 * its handler ends the thread again: emulated, the load is slow enough for
 * that second pthread_exit to come in the middle of the first one's load.
 * The dynamic loader, entered again half-way, then fails (an assertion, a
 * crash, "libgcc_s.so.1 must be installed for pthread_exit to work") or
 * hangs, on the standard error stream the process shares with the program
 * it serves. backtrace() has glibc load and keep the library now, while the
 * process has one thread: a thread's end then loads nothing.
 */
static void load_unwinder(void)
{
    void *frame;

    backtrace(&frame, 1);
}

__attribute__((constructor)) static void preload_for_wine(void)
{
    struct preload_info **info = dlsym(RTLD_DEFAULT, "wine_main_preload_info");
    size_t i;

    /* Not Wine's loader, or a real preloader already did the work. */
    if (info == NULL || *info != NULL)
        return;
    load_unwinder();
    if (read_mappings() != 0)
        return;
    for (i = 0; i < sizeof wanted / sizeof wanted[0]; i++)
        reserve_free_parts(wanted[i]);
    if (reserved_count > 0)
        *info = reserved;
}

#endif
