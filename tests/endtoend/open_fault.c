/* kv_open_fault: a preload library of the tests that makes open(2) of chosen
 * paths fail with a chosen errno. KV_OPEN_FAULTS holds "PATH=ERRNO" pairs
 * separated by ';' (ERRNO by name: EACCES, EBUSY, ENOMEDIUM, ENODEV, EIO,
 * ENXIO). Everything else goes on to the next library (umockdev's, then the
 * C library), so a test bed can refuse an open that root would be granted. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

/* Looks a name up in the table by exact, case-sensitive match. The name is a slice of the
   environment string, not terminated at its end, so the length has to come with it. */
static int ErrnoNamed(const char* name, size_t length) {
    static const struct {
        const char* name;
        int value;
    } kNames[] = {{"EACCES", EACCES}, {"EBUSY", EBUSY}, {"ENOMEDIUM", ENOMEDIUM},
                  {"ENODEV", ENODEV}, {"EIO", EIO},     {"ENXIO", ENXIO}};
    for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
        /* The length test rejects prefixes: without it the three characters "ENO" would match
           ENOMEDIUM, since strncmp stops after length characters. */
        if (strlen(kNames[i].name) == length && strncmp(kNames[i].name, name, length) == 0) {
            return kNames[i].value;
        }
    }
    /* An unlisted or empty name gives 0, which the wrappers take as no fault, so a misspelt errno
       lets the open go through. */
    return 0;
}

/* The errno that opening path must give, 0 when it opens as usual. */
static int FaultOf(const char* path) {
    /* The variable is read anew at each call, so a change made within the process applies from the
       next open. */
    const char* faults = getenv("KV_OPEN_FAULTS");
    const size_t pathLength = path != NULL ? strlen(path) : 0;
    /* Walks the pairs from left to right. With "/dev/sr0=EBUSY;/dev/sg0=EIO" and path "/dev/sg0",
       the first pair has length 14 and its '=' at 8, but the text differs; the second has length
       12 and '=' at 8, matches, and leaves 12 - 8 - 1 = 3 characters, "EIO". A null path or an
       unset variable skips the loop. */
    while (faults != NULL && path != NULL && *faults != '\0') {
        const char* end = strchr(faults, ';');
        const size_t length = end != NULL ? (size_t)(end - faults) : strlen(faults);
        /* The search is bounded by the pair, so an entry without '=' can't borrow one from the
           next entry. Empty entries are skipped the same way. The first '=' ends the path, so a
           path that contains '=' can't be matched. */
        const char* equals = memchr(faults, '=', length);
        /* Paths are compared as text, exactly as the caller passed them: a relative path or a
           symbolic link to the same file doesn't match. */
        if (equals != NULL && (size_t)(equals - faults) == pathLength &&
            strncmp(faults, path, pathLength) == 0) {
            /* The first pair for a path decides, even if its errno name is unknown; later pairs
               for that path aren't looked at. */
            return ErrnoNamed(equals + 1, length - pathLength - 1);
        }
        /* Without a further ';' this was the last pair, and NULL ends the loop. */
        faults = end != NULL ? end + 1 : NULL;
    }
    return 0;
}

/* The caller starts and ends the argument list, and must not read from it after this call. */
static mode_t ModeOf(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(arguments, int) : 0;
}

/* Defines a wrapper that checks for a fault first, so a refused open never reaches the next
   library. The next function is looked up on the first call let through and kept in a static of
   that wrapper. memcpy moves the address because ISO C defines no conversion from an object
   pointer to a function pointer. */
#define KV_WRAP_OPEN(name)                                                                                   \
    int name(const char* path, int flags, ...) {                                                             \
        static int (*next)(const char*, int, ...);                                                           \
        va_list arguments;                                                                                   \
        va_start(arguments, flags);                                                                          \
        const mode_t mode = ModeOf(flags, arguments);                                                        \
        va_end(arguments);                                                                                   \
        const int fault = FaultOf(path);                                                                     \
        if (fault != 0) {                                                                                    \
            errno = fault;                                                                                   \
            return -1;                                                                                       \
        }                                                                                                    \
        if (next == NULL) {                                                                                  \
            void* symbol = dlsym(RTLD_NEXT, #name);                                                          \
            memcpy(&next, &symbol, sizeof next);                                                             \
        }                                                                                                    \
        return next(path, flags, mode);                                                                      \
    }

/* The 64-bit names are separate symbols in the C library, so each needs its own wrapper, which
   forwards to the next function of the same name. */
KV_WRAP_OPEN(open)
KV_WRAP_OPEN(open64)

#define KV_WRAP_OPENAT(name)                                                                                 \
    int name(int directory, const char* path, int flags, ...) {                                              \
        static int (*next)(int, const char*, int, ...);                                                      \
        va_list arguments;                                                                                   \
        va_start(arguments, flags);                                                                          \
        const mode_t mode = ModeOf(flags, arguments);                                                        \
        va_end(arguments);                                                                                   \
        const int fault = FaultOf(path);                                                                     \
        if (fault != 0) {                                                                                    \
            errno = fault;                                                                                   \
            return -1;                                                                                       \
        }                                                                                                    \
        if (next == NULL) {                                                                                  \
            void* symbol = dlsym(RTLD_NEXT, #name);                                                          \
            memcpy(&next, &symbol, sizeof next);                                                             \
        }                                                                                                    \
        return next(directory, path, flags, mode);                                                           \
    }

KV_WRAP_OPENAT(openat)
KV_WRAP_OPENAT(openat64)
