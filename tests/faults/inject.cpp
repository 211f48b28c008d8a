// Fault injection for the end-to-end tests, loaded into the tool with LD_PRELOAD. It makes a
// chosen call on the project's own files fail, and can trace what the tool did with them.
//
// OSKVEL_FAULT: a comma-separated list of "<call>:<n>:<what>". The n-th call (counted from 1)
// of <call> that touches a project file does not reach the system and fails with <what>:
//   open-tmp   open of a temporary manifest (".oskvel.project.json.<anything>.tmp")
//   open-lock  open of the lock file (".oskvel.project.lock")
//   write      write to a descriptor returned by a matched open-tmp
//   fsync      fsync of such a descriptor
//   rename     rename whose source is a temporary manifest
//   flock      flock on a descriptor returned by a matched open-lock
//   md-fetch   OpenSSL's EVP_MD_fetch, whatever the algorithm
// <what> is an errno name (ENOSPC, EIO, ...), or for write "zero" (accepts no byte) or
// "short" (really writes, but at most half of the bytes asked for); for md-fetch it is "null"
// (no such algorithm).
//
// OSKVEL_FAULT_LOG: a file to which one line is appended per injected fault ("fault write 1
// EIO"), per flock on the lock file with its result ("flock nb EWOULDBLOCK", "flock wait ok"),
// and at exit the number of project descriptors still open ("exit open 0").
//
// OSKVEL_SLOW_READ_MS: every read of a regular file first sleeps this many milliseconds, so
// that a run which reads many files takes at least a known time.
//
// Descriptors are tracked from the matched open to their close, so a number that the system
// hands out again (the directory flushed after a rename, say) is not mistaken for the file.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

enum Call { OPEN_TMP, OPEN_LOCK, WRITE, FSYNC, RENAME, FLOCK, MD_FETCH, CALL_COUNT };
constexpr const char* CALL_NAMES[CALL_COUNT] = {"open-tmp", "open-lock", "write", "fsync",
                                                "rename",   "flock",     "md-fetch"};

enum Effect { FAIL_ERRNO, WRITE_ZERO, WRITE_SHORT, RETURN_NULL };

struct Fault {
    Call call;
    long nth;
    Effect effect;
    int error;
    char what[24];
};

struct ErrnoName {
    const char* name;
    int value;
};
constexpr ErrnoName ERRNO_NAMES[] = {
    {"ENOSPC", ENOSPC}, {"EIO", EIO},       {"EACCES", EACCES}, {"EDQUOT", EDQUOT}, {"EINTR", EINTR},
    {"EAGAIN", EAGAIN}, {"EWOULDBLOCK", EWOULDBLOCK}, {"EPERM", EPERM}, {"EROFS", EROFS},
    {"ENOENT", ENOENT}, {"EMFILE", EMFILE}, {"EBADF", EBADF},   {"EXDEV", EXDEV},   {"EBUSY", EBUSY},
    {"ENOLCK", ENOLCK},
};

constexpr int MAX_FAULTS = 8;
constexpr int MAX_FDS = 4096;

enum Kind : unsigned char { UNTRACKED = 0, TMP_FD, LOCK_FD };

struct State {
    bool ready = false;
    Fault faults[MAX_FAULTS];
    int fault_count = 0;
    long calls[CALL_COUNT] = {};
    Kind fds[MAX_FDS] = {};
    const char* log_path = nullptr;
    long slow_read_ms = 0;
};
State state;

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using ReadFn = ssize_t (*)(int, void*, size_t);
using FdFn = int (*)(int);
using RenameFn = int (*)(const char*, const char*);
using FlockFn = int (*)(int, int);
using MdFetchFn = void* (*)(void*, const char*, const char*);

template <typename Fn>
Fn real(const char* name) {
    void* sym = ::dlsym(RTLD_NEXT, name);
    if (sym == nullptr) {
        std::fprintf(stderr, "inject: no next definition of %s\n", name);
        std::abort();
    }
    return reinterpret_cast<Fn>(sym);
}

int real_close(int fd) {
    static const FdFn fn = real<FdFn>("close");
    return fn(fd);
}
ssize_t real_write(int fd, const void* buf, size_t n) {
    static const WriteFn fn = real<WriteFn>("write");
    return fn(fd, buf, n);
}

const char* errno_name(int value) {
    for (const auto& e : ERRNO_NAMES) {
        if (e.value == value) return e.name;
    }
    return "E?";
}

void log_line(const char* fmt, ...) {
    if (state.log_path == nullptr) return;
    char line[256];
    va_list args;
    va_start(args, fmt);
    const int len = std::vsnprintf(line, sizeof line - 1, fmt, args);
    va_end(args);
    if (len <= 0) return;
    std::size_t n = static_cast<std::size_t>(len) < sizeof line - 1 ? static_cast<std::size_t>(len) : sizeof line - 2;
    line[n++] = '\n';
    static const OpenFn open_fn = real<OpenFn>("open");
    const int saved = errno;
    const int fd = open_fn(state.log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t w = real_write(fd, line, n);
        real_close(fd);
    }
    errno = saved;
}

[[noreturn]] void bad_spec(const char* spec) {
    std::fprintf(stderr, "inject: cannot understand OSKVEL_FAULT entry '%s'\n", spec);
    std::abort();
}

void parse_fault(const char* spec, std::size_t len) {
    char buf[64];
    if (len == 0 || len >= sizeof buf || state.fault_count == MAX_FAULTS) bad_spec(spec);
    std::memcpy(buf, spec, len);
    buf[len] = '\0';
    char* first = std::strchr(buf, ':');
    char* second = first != nullptr ? std::strchr(first + 1, ':') : nullptr;
    if (second == nullptr) bad_spec(buf);
    *first = '\0';
    *second = '\0';
    Fault& f = state.faults[state.fault_count];
    int call = 0;
    while (call < CALL_COUNT && std::strcmp(buf, CALL_NAMES[call]) != 0) ++call;
    if (call == CALL_COUNT) bad_spec(spec);
    f.call = static_cast<Call>(call);
    char* end = nullptr;
    f.nth = std::strtol(first + 1, &end, 10);
    if (*end != '\0' || f.nth < 1) bad_spec(spec);
    const char* what = second + 1;
    if (std::strlen(what) >= sizeof f.what) bad_spec(spec);
    std::strcpy(f.what, what);
    f.error = 0;
    if (f.call == WRITE && std::strcmp(what, "zero") == 0) {
        f.effect = WRITE_ZERO;
    } else if (f.call == WRITE && std::strcmp(what, "short") == 0) {
        f.effect = WRITE_SHORT;
    } else if (f.call == MD_FETCH) {
        if (std::strcmp(what, "null") != 0) bad_spec(spec);
        f.effect = RETURN_NULL;
    } else {
        f.effect = FAIL_ERRNO;
        for (const auto& e : ERRNO_NAMES) {
            if (std::strcmp(e.name, what) == 0) f.error = e.value;
        }
        if (f.error == 0) bad_spec(spec);
    }
    ++state.fault_count;
}

void init() {
    if (state.ready) return;
    state.ready = true;
    state.log_path = std::getenv("OSKVEL_FAULT_LOG");
    if (const char* slow = std::getenv("OSKVEL_SLOW_READ_MS")) state.slow_read_ms = std::strtol(slow, nullptr, 10);
    const char* spec = std::getenv("OSKVEL_FAULT");
    if (spec == nullptr) return;
    while (*spec != '\0') {
        const char* comma = std::strchr(spec, ',');
        const std::size_t len = comma != nullptr ? static_cast<std::size_t>(comma - spec) : std::strlen(spec);
        parse_fault(spec, len);
        spec += len;
        if (*spec == ',') ++spec;
    }
}

// Counts one call of `call`; returns the fault that this call must suffer, if any.
const Fault* count(Call call) {
    init();
    const long n = ++state.calls[call];
    for (int i = 0; i < state.fault_count; ++i) {
        const Fault& f = state.faults[i];
        if (f.call == call && f.nth == n) {
            log_line("fault %s %ld %s", CALL_NAMES[call], n, f.what);
            return &f;
        }
    }
    return nullptr;
}

const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

bool is_tmp_name(const char* path) {
    static constexpr char prefix[] = ".oskvel.project.json.";
    static constexpr char suffix[] = ".tmp";
    const char* name = base_name(path);
    const std::size_t len = std::strlen(name);
    const std::size_t plen = sizeof prefix - 1, slen = sizeof suffix - 1;
    return len > plen + slen && std::strncmp(name, prefix, plen) == 0 && std::strcmp(name + len - slen, suffix) == 0;
}

bool is_lock_name(const char* path) { return std::strcmp(base_name(path), ".oskvel.project.lock") == 0; }

Kind kind_of(int fd) { return fd >= 0 && fd < MAX_FDS ? state.fds[fd] : UNTRACKED; }

void track(int fd, Kind kind) {
    if (fd >= 0 && fd < MAX_FDS) state.fds[fd] = kind;
}

// The shared part of every open wrapper: a matched path either fails here or has its new
// descriptor tracked.
template <typename Open>
int guarded_open(const char* path, Open&& open_for_real) {
    init();
    Kind kind = UNTRACKED;
    const Fault* fault = nullptr;
    if (path != nullptr && is_tmp_name(path)) {
        kind = TMP_FD;
        fault = count(OPEN_TMP);
    } else if (path != nullptr && is_lock_name(path)) {
        kind = LOCK_FD;
        fault = count(OPEN_LOCK);
    }
    if (fault != nullptr) {
        errno = fault->error;
        return -1;
    }
    const int fd = open_for_real();
    if (fd >= 0) track(fd, kind);
    return fd;
}

mode_t mode_arg(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_arg(flags, args);
    va_end(args);
    static const OpenFn fn = real<OpenFn>("open");
    return guarded_open(path, [&] { return fn(path, flags, mode); });
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_arg(flags, args);
    va_end(args);
    static const OpenFn fn = real<OpenFn>("open64");
    return guarded_open(path, [&] { return fn(path, flags, mode); });
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_arg(flags, args);
    va_end(args);
    static const OpenatFn fn = real<OpenatFn>("openat");
    return guarded_open(path, [&] { return fn(dirfd, path, flags, mode); });
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_arg(flags, args);
    va_end(args);
    static const OpenatFn fn = real<OpenatFn>("openat64");
    return guarded_open(path, [&] { return fn(dirfd, path, flags, mode); });
}

ssize_t write(int fd, const void* buf, size_t n) {
    if (kind_of(fd) == TMP_FD) {
        if (const Fault* fault = count(WRITE)) {
            switch (fault->effect) {
                case WRITE_ZERO: return 0;
                case WRITE_SHORT: return real_write(fd, buf, n > 1 ? n / 2 : n);
                case FAIL_ERRNO:
                case RETURN_NULL: errno = fault->error; return -1;
            }
        }
    }
    return real_write(fd, buf, n);
}

ssize_t read(int fd, void* buf, size_t n) {
    static const ReadFn fn = real<ReadFn>("read");
    init();
    struct stat st {};
    if (state.slow_read_ms > 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        timespec pause{state.slow_read_ms / 1000, state.slow_read_ms % 1000 * 1000000};
        while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
    }
    return fn(fd, buf, n);
}

int fsync(int fd) {
    static const FdFn fn = real<FdFn>("fsync");
    if (kind_of(fd) == TMP_FD) {
        if (const Fault* fault = count(FSYNC)) {
            errno = fault->error;
            return -1;
        }
    }
    return fn(fd);
}

int rename(const char* from, const char* to) {
    static const RenameFn fn = real<RenameFn>("rename");
    if (from != nullptr && is_tmp_name(from)) {
        if (const Fault* fault = count(RENAME)) {
            errno = fault->error;
            return -1;
        }
    }
    return fn(from, to);
}

int flock(int fd, int op) {
    static const FlockFn fn = real<FlockFn>("flock");
    if (kind_of(fd) != LOCK_FD) return fn(fd, op);
    const char* how = (op & LOCK_NB) != 0 ? "nb" : "wait";
    if (const Fault* fault = count(FLOCK)) {
        log_line("flock %s %s", how, errno_name(fault->error));
        errno = fault->error;
        return -1;
    }
    const int r = fn(fd, op);
    const int saved = errno;
    log_line("flock %s %s", how, r == 0 ? "ok" : errno_name(saved));
    errno = saved;
    return r;
}

// Declared here rather than taken from OpenSSL's headers: the shim does not link libcrypto, it
// only stands in front of it.
void* EVP_MD_fetch(void* libctx, const char* algorithm, const char* properties) {
    if (count(MD_FETCH) != nullptr) return nullptr;
    static const MdFetchFn fn = real<MdFetchFn>("EVP_MD_fetch");
    return fn(libctx, algorithm, properties);
}

int close(int fd) {
    track(fd, UNTRACKED);
    return real_close(fd);
}

}  // extern "C"

namespace {

// Runs when the process exits normally: every project descriptor should be closed by then.
__attribute__((destructor)) void report_open_descriptors() {
    init();
    int open_count = 0;
    for (const Kind k : state.fds) open_count += k != UNTRACKED ? 1 : 0;
    log_line("exit open %d", open_count);
}

}  // namespace
