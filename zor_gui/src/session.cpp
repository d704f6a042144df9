/*
 * Per-user session helpers built on POSIX calls: a private directory under the temporary
 * directory, file replacement by rename inside it, a loopback TCP port held as a lock, and a
 * directory flock that tells whether a process is watching. private_dir yields the path that
 * write_replace and the WatchLock calls open with O_NOFOLLOW. Hard failures come back as text; a
 * busy port or an unopenable watch directory are plain results.
 */
#include "zor_gui/session.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace zor_gui::viewer::session {

namespace {
std::string err_text(int e) { return std::strerror(e); }
}  // namespace

// mkdir accepts EEXIST so later runs reuse the directory, but lstat then refuses it unless it is a
// real directory, not a link, owned by the effective user, with no group or other bits (0700
// passes, 0750 fails). Base /tmp and uid 1000 give /tmp/zor_pux_viewer-1000.
zor_core::expected<std::filesystem::path, std::string> private_dir() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return zor_core::unexpected("no temporary directory: " + ec.message());
    const uid_t uid = ::geteuid();
    std::filesystem::path dir = base / ("zor_pux_viewer-" + std::to_string(uid));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return zor_core::unexpected("cannot create " + dir.string() + ": " + err_text(errno));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return zor_core::unexpected("cannot inspect " + dir.string() + ": " + err_text(errno));
    if (S_ISLNK(st.st_mode)) return zor_core::unexpected("refusing " + dir.string() + ": it is a symbolic link");
    if (!S_ISDIR(st.st_mode)) return zor_core::unexpected("refusing " + dir.string() + ": not a directory");
    if (st.st_uid != uid) return zor_core::unexpected("refusing " + dir.string() + ": owned by another user");
    if ((st.st_mode & 077) != 0) return zor_core::unexpected("refusing " + dir.string() + ": open to other users");
    return dir;
}

// Bytes go to a fresh temporary name and are renamed over name, so a reader sees the old file or
// the complete new one; once the temporary exists, each failure unlinks it and closes dfd.
zor_core::expected<void, std::string> write_replace(const std::filesystem::path& dir, const std::string& name,
                                                    std::span<const uint8_t> bytes) {
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) return zor_core::unexpected("cannot open " + dir.string() + ": " + err_text(errno));
    static std::atomic<unsigned> counter{0};
    // The pid and a process-wide counter keep temporary names apart between processes and calls;
    // O_EXCL makes a clash fail rather than reuse a file.
    const std::string tmp = name + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    const int fd = ::openat(dfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int e = errno;
        ::close(dfd);
        return zor_core::unexpected("cannot create " + (dir / tmp).string() + ": " + err_text(e));
    }
    size_t done = 0;
    int werr = 0;
    // write may take fewer bytes than asked, so done advances by n; EINTR retries the same call.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            werr = errno;
            break;
        }
        done += size_t(n);
    }
    // A close error is kept only when no write error came first.
    if (::close(fd) != 0 && werr == 0) werr = errno;
    if (werr != 0) {
        ::unlinkat(dfd, tmp.c_str(), 0);
        ::close(dfd);
        return zor_core::unexpected("cannot write " + (dir / tmp).string() + ": " + err_text(werr));
    }
    if (::renameat(dfd, tmp.c_str(), dfd, name.c_str()) != 0) {
        const int e = errno;
        ::unlinkat(dfd, tmp.c_str(), 0);
        ::close(dfd);
        return zor_core::unexpected(err_text(e));
    }
    ::close(dfd);
    return {};
}

zor_core::expected<PortLock, std::string> PortLock::acquire(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return zor_core::unexpected("cannot create the viewer lock socket: " + err_text(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int e = errno;
        ::close(fd);
        if (e == EADDRINUSE) return PortLock(-1, State::Busy);
        return zor_core::unexpected("cannot bind the viewer lock port 127.0.0.1:" + std::to_string(port) + ": " + err_text(e));
    }
    if (::listen(fd, 1) != 0) {
        const int e = errno;
        ::close(fd);
        if (e == EADDRINUSE) return PortLock(-1, State::Busy);
        return zor_core::unexpected("cannot listen on the viewer lock port: " + err_text(e));
    }
    return PortLock(fd, State::Acquired);
}

PortLock::~PortLock() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {
int open_dir(const std::filesystem::path& dir) { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

int flock_retry(int fd, int op) {
    int r;
    while ((r = ::flock(fd, op)) != 0 && errno == EINTR) {
    }
    return r;
}
}  // namespace

// The shared lock lasts while the returned object keeps its descriptor; an unopenable directory or
// failed flock gives a lock holding -1.
WatchLock WatchLock::hold(const std::filesystem::path& dir) {
    const int fd = open_dir(dir);
    if (fd < 0) return WatchLock(-1);
    // Shared: a probe takes it exclusively for an instant only, so waiting here is short.
    if (flock_retry(fd, LOCK_SH) != 0) {
        ::close(fd);
        return WatchLock(-1);
    }
    return WatchLock(fd);
}

// An exclusive non-blocking lock succeeds only when nobody holds a shared one, so success means
// unwatched and is undone at once, EWOULDBLOCK means watched, and any other failure gives nullopt.
std::optional<bool> WatchLock::watched(const std::filesystem::path& dir) {
    const int fd = open_dir(dir);
    if (fd < 0) return std::nullopt;
    std::optional<bool> answer;
    if (flock_retry(fd, LOCK_EX | LOCK_NB) == 0) {
        answer = false;
        ::flock(fd, LOCK_UN);
    } else if (errno == EWOULDBLOCK) {
        answer = true;
    }
    ::close(fd);
    return answer;
}

void WatchLock::release() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor drops the lock
    fd_ = -1;
}

}  // namespace zor_gui::viewer::session
