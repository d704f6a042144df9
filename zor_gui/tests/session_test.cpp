// The private session directory, the replacing write and the port lock.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "zor_gui/session.hpp"

namespace zor_gui::viewer::session {
namespace {

namespace fs = std::filesystem;

struct Tmp {
    fs::path base = fs::temp_directory_path() / ("zor_gui_session_" + std::to_string(::getpid()));
    std::string old = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    Tmp() {
        fs::create_directories(base);
        ::setenv("TMPDIR", base.c_str(), 1);
    }
    ~Tmp() {
        if (old.empty()) ::unsetenv("TMPDIR");
        else ::setenv("TMPDIR", old.c_str(), 1);
        fs::remove_all(base);
    }
    fs::path expected() const { return base / ("zor_pux_viewer-" + std::to_string(::geteuid())); }
};

TEST(PrivateDir, MadePrivateAndRefusedWhenUnsafe) {
    Tmp t;
    auto d = private_dir();
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(*d, t.expected());
    struct stat st {};
    ASSERT_EQ(::lstat(d->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ::chmod(d->c_str(), 0755);
    ASSERT_FALSE(private_dir());
    EXPECT_NE(private_dir().error().find("open to other users"), std::string::npos);

    fs::remove_all(*d);
    fs::create_directories(t.base / "elsewhere");
    ::chmod((t.base / "elsewhere").c_str(), 0700);
    fs::create_directory_symlink(t.base / "elsewhere", *d);
    ASSERT_FALSE(private_dir());
    EXPECT_NE(private_dir().error().find("symbolic link"), std::string::npos);
}

TEST(WriteReplace, ReplacesInOneStepAndLeavesNoTemporaryFile) {
    Tmp t;
    auto d = private_dir();
    ASSERT_TRUE(d);
    const uint8_t one[] = {1, 2, 3}, two[] = {4, 5};
    ASSERT_TRUE(write_replace(*d, kSessionFile, one));
    ASSERT_TRUE(write_replace(*d, kSessionFile, two));
    std::ifstream in(*d / kSessionFile, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got, std::string("\x04\x05"));
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(*d)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
    struct stat st {};
    ::stat((*d / kSessionFile).c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PortLock, SecondAcquireIsBusyAndTheReleaseFreesIt) {
    // A port of our own choosing, so that a viewer open on the machine does not interfere.
    const uint16_t port = 47000 + uint16_t(::getpid() % 200);
    auto first = PortLock::acquire(port);
    ASSERT_TRUE(first) << first.error();
    if (first->state() != PortLock::State::Acquired) GTEST_SKIP() << "port taken by another program";
    {
        auto second = PortLock::acquire(port);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->state(), PortLock::State::Busy);
    }
    { auto released = std::move(*first); }
    auto again = PortLock::acquire(port);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->state(), PortLock::State::Acquired);
}

TEST(WatchLock, TellsWhetherAWindowWatchesTheDirectory) {
    Tmp t;
    auto d = private_dir();
    ASSERT_TRUE(d);
    EXPECT_EQ(WatchLock::watched(*d), false);
    {
        // Held in another process, as a window's is.
        int ready[2], done[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(done), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            WatchLock held = WatchLock::hold(*d);
            const char c = held.held() ? 'y' : 'n';
            (void)!::write(ready[1], &c, 1);
            char wait;
            (void)!::read(done[0], &wait, 1);
            ::_exit(0);
        }
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, 'y');
        EXPECT_EQ(WatchLock::watched(*d), true);
        // A launch's own lock, released before it asks, does not count; two holders share it.
        WatchLock mine = WatchLock::hold(*d);
        EXPECT_TRUE(mine.held());
        mine.release();
        EXPECT_EQ(WatchLock::watched(*d), true);
        (void)!::write(done[1], "x", 1);
        int status = 0;
        ::waitpid(pid, &status, 0);
        for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
    }
    // The window's process is gone: nothing watches any more.
    EXPECT_EQ(WatchLock::watched(*d), false);
    {
        WatchLock here = WatchLock::hold(*d);
        EXPECT_EQ(WatchLock::watched(*d), true);
    }
    EXPECT_EQ(WatchLock::watched(*d), false);
    EXPECT_EQ(WatchLock::watched(t.base / "missing"), std::nullopt);
}

}  // namespace
}  // namespace zor_gui::viewer::session
