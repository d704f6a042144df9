#pragma once
// Where a viewer window and later launches meet: a private per-user directory holding the session
// file, and the loopback port whose binding says that a window is open.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "zor_core/expected.hpp"

namespace zor_gui::viewer::session {

inline constexpr uint16_t kLockPort = 47311;
inline constexpr const char* kSessionFile = "zor_pux_viewer_session.gds";

// The user's private directory under the temporary directory, made with mode 0700 when missing.
// Refused when it is a symbolic link, not a directory, owned by someone else or open to others.
zor_core::expected<std::filesystem::path, std::string> private_dir();

// Writes the bytes to a private temporary file in `dir` and renames it over `dir`/`name`, so a
// watcher never reads a partial file. The error text names what failed.
zor_core::expected<void, std::string> write_replace(const std::filesystem::path& dir, const std::string& name,
                                                    std::span<const uint8_t> bytes);

// The lock: a listener on 127.0.0.1:kLockPort held while a window is open.
class PortLock {
public:
    enum class State { Acquired, Busy };
    // Busy only for "address in use"; any other failure is an error with its reason.
    static zor_core::expected<PortLock, std::string> acquire(uint16_t port = kLockPort);
    PortLock(PortLock&& o) noexcept : fd_(o.fd_), state_(o.state_) { o.fd_ = -1; }
    PortLock& operator=(PortLock&&) = delete;
    PortLock(const PortLock&) = delete;
    ~PortLock();
    State state() const { return state_; }

private:
    PortLock(int fd, State s) : fd_(fd), state_(s) {}
    int fd_ = -1;
    State state_ = State::Busy;
};

// A shared lock on the session directory itself, held by the process whose window watches it for
// as long as the window is open. The port says only that something holds it; this says whether a
// window of this user, watching this directory, is there to take a hand-off.
class WatchLock {
public:
    // Best effort: a directory that cannot be locked gives a lock that holds nothing.
    static WatchLock hold(const std::filesystem::path& dir);
    // Whether a lock other than the caller's own is held on `dir`: true when a window watches it,
    // false when none does, none when the directory cannot be asked.
    static std::optional<bool> watched(const std::filesystem::path& dir);
    WatchLock(WatchLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    WatchLock& operator=(WatchLock&&) = delete;
    WatchLock(const WatchLock&) = delete;
    ~WatchLock() { release(); }
    bool held() const { return fd_ >= 0; }
    void release();

private:
    explicit WatchLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace zor_gui::viewer::session
