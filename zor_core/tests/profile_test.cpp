/*
 * Tests zor_core::profile: its text helpers (sizes, truncation by scalar values, parsing ps RSS
 * output), nested sessions whose outermost begin and end print one header and one report on
 * standard error, phases fed by scopes and record_phase, and the status and progress lines drawn
 * on a pipe or a terminal. Output is captured by pointing descriptor 2 at a pipe or a raw
 * pseudo-terminal. Progress tests instead fork a child whose standard error is that device from
 * the start. The ProfileOn fixture turns profiling on and, in TearDown, ends any open sessions so
 * one test's state cannot leak into the next.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "zor_core/profile.hpp"

namespace profile = zor_core::profile;
using namespace std::chrono_literals;

namespace {

// The search resumes one byte past each hit, so overlapping matches count, as in "aa" found twice
// in "aaa".
size_t count_of(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

// Reads until no data arrives within 50 ms, or until read returns end of file or an error.
std::string drain(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) break;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

// Redirects descriptor 2 into a pipe or a raw pseudo-terminal for the life of the object.
class StderrCapture {
public:
    explicit StderrCapture(bool terminal) {
        // The flush sends earlier buffered text to the old target before descriptor 2 is switched.
        // saved_ keeps the original descriptor so it can be restored.
        std::fflush(stderr);
        saved_ = ::dup(2);
        if (terminal) {
            // Raw mode turns off the terminal's output processing, so the bytes read back are
            // exactly the bytes written, with no newline translation.
            read_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY);
            ::grantpt(read_fd_);
            ::unlockpt(read_fd_);
            write_fd_ = ::open(::ptsname(read_fd_), O_RDWR | O_NOCTTY);
            termios t{};
            ::tcgetattr(write_fd_, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(write_fd_, TCSANOW, &t);
        } else {
            int fds[2];
            EXPECT_EQ(::pipe(fds), 0);
            read_fd_ = fds[0];
            write_fd_ = fds[1];
        }
        ::fcntl(read_fd_, F_SETFL, O_NONBLOCK);
        ::dup2(write_fd_, 2);
    }
    std::string finish() {
        // Flushing first pushes buffered stdio text into the capture. Restoring descriptor 2
        // afterward lets later assertion output reach the real standard error.
        std::fflush(stderr);
        std::string out = drain(read_fd_);
        ::dup2(saved_, 2);
        return out;
    }
    // Restores descriptor 2 again, which is harmless after finish, and closes all three
    // descriptors.
    ~StderrCapture() {
        ::dup2(saved_, 2);
        ::close(saved_);
        ::close(write_fd_);
        ::close(read_fd_);
    }

private:
    int saved_ = -1, read_fd_ = -1, write_fd_ = -1;
};

class ProfileOn : public ::testing::Test {
protected:
    void SetUp() override { profile::set_enabled(true); }
    // Ends every session still open, including after a failed assertion, before turning profiling
    // off.
    void TearDown() override {
        while (profile::session_depth() > 0) profile::session_end();
        profile::set_enabled(false);
    }
};

}  // namespace

// Units step by 1024. Values below 1024 print as whole bytes, and larger ones print with two
// decimals. TB is the largest unit, so 2^50 prints as 1024.00 TB.
TEST(ProfileText, SizeTable) {
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},           {512, "512 B"},        {1023, "1023 B"},
        {1024, "1.00 KB"},    {1536, "1.50 KB"},     {1572864, "1.50 MB"},
        {1ull << 30, "1.00 GB"}, {1ull << 40, "1.00 TB"}, {1ull << 50, "1024.00 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(profile::format_size(c.bytes), c.text) << c.bytes;
}

// A string longer than the limit n keeps n - 1 scalars plus an ellipsis, so 40 characters at a
// limit of 34 become 33 and "…". A limit of 0 turns any nonempty string into the ellipsis alone,
// and an empty string stays empty.
TEST(ProfileText, TruncateCountsScalarValues) {
    std::string forty(40, 'p');
    EXPECT_EQ(profile::truncate(forty, 34), std::string(33, 'p') + "…");
    std::string sixty_one(61, 'a');
    EXPECT_EQ(profile::truncate(sixty_one, 60), std::string(59, 'a') + "…");
    EXPECT_EQ(profile::truncate(std::string(60, 'a'), 60), std::string(60, 'a'));
    // Multi-byte scalars count once each and are never split.
    EXPECT_EQ(profile::truncate("ΔΔΔΔ", 4), "ΔΔΔΔ");
    EXPECT_EQ(profile::truncate("ΔΔΔΔΔ", 4), "ΔΔΔ…");
    EXPECT_EQ(profile::truncate("abc", 0), "…");
    EXPECT_EQ(profile::truncate("", 0), "");
}

// The parsed number is in KiB and is returned multiplied by 1024. Surrounding whitespace and a
// leading '+' are accepted. Empty or blank text, stray letters, a minus sign, two numbers, or a
// value too large to hold all give nullopt.
TEST(ProfileText, PsOutputParsing) {
    struct Case {
        const char* text;
        std::optional<uint64_t> bytes;
    } cases[] = {
        {" 1234\n", 1234 * 1024ull}, {"+7", 7 * 1024ull}, {"0", 0},
        {"", std::nullopt},          {"  \n", std::nullopt}, {"12a", std::nullopt},
        {"-5", std::nullopt},        {"1 2", std::nullopt},  {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(profile::parse_rss_kib(c.text), c.bytes) << c.text;
}

TEST(ProfileText, ReadsOwnResidentMemory) {
    auto r = profile::read_rss_bytes();
    ASSERT_TRUE(r.has_value());
    EXPECT_GT(*r, 1024u * 1024u);
    // The value must be a whole number of KiB, matching the KiB parse.
    EXPECT_EQ(*r % 1024, 0u);
}

TEST(ProfileOff, NothingPrintedAndNoScope) {
    // Skipped when the environment variable forces profiling on. With profiling off, session_begin
    // leaves the depth at 0 and scope returns nothing.
    if (profile::env_enabled()) GTEST_SKIP() << "ZOR_PROFILE is set";
    profile::set_enabled(false);
    StderrCapture cap(false);
    profile::session_begin("quiet");
    EXPECT_EQ(profile::session_depth(), 0u);
    EXPECT_FALSE(profile::scope("off").has_value());
    profile::session_end();
    EXPECT_EQ(cap.finish(), "");
}

TEST_F(ProfileOn, EndWithoutSessionPrintsNothing) {
    StderrCapture cap(false);
    profile::session_end();
    EXPECT_EQ(profile::session_depth(), 0u);
    EXPECT_EQ(cap.finish(), "");
}

// Only the outermost session prints: there is one header naming 'a', 'b' never appears, and one
// report is printed when depth returns to 0.
TEST_F(ProfileOn, NestedSessionsPrintOneHeaderAndOneReport) {
    StderrCapture cap(false);
    profile::session_begin("a");
    profile::session_begin("b");
    { auto s = profile::scope("inner phase"); }
    profile::session_end();
    EXPECT_EQ(profile::session_depth(), 1u);
    profile::session_end();
    std::string out = cap.finish();
    EXPECT_EQ(count_of(out, "┌─ profiling '"), 1u);
    EXPECT_NE(out.find("\n┌─ profiling 'a'  (RSS now "), std::string::npos);
    EXPECT_EQ(out.find("'b'"), std::string::npos);
    EXPECT_EQ(count_of(out, "├─ report  —  total "), 1u);
    EXPECT_NE(out.find("│  inner phase"), std::string::npos);
    // The report comes after the header and ends with the closing rule.
    EXPECT_LT(out.find("┌─"), out.find("├─"));
    // The closing rule is "└" followed by 48 "─" and a newline, and it ends the output.
    std::string rule = "└";
    for (int i = 0; i < 48; ++i) rule += "─";
    EXPECT_EQ(out.substr(out.size() - rule.size() - 1), rule + "\n");
}

// A phase recorded before the session does not appear in the report. Rows run from longest to
// shortest time, 3s, 2s, 2s, 1s, 500ms, and the two 2 s rows keep the order in which they were
// first recorded. The name column is 34 scalars wide, so a 34-character name appears whole while a
// 40-character name shows 33 characters and an ellipsis.
TEST_F(ProfileOn, ReportRowsSortedByTimeWithTiesInFirstUseOrder) {
    profile::record_phase("before the session", 5s, 0);
    StderrCapture cap(false);
    profile::session_begin("rows");
    profile::record_phase("tie one", 2s, 0);
    profile::record_phase("short", 1s, -2048);
    profile::record_phase("tie two", 2s, 4096);
    static const std::string whole(34, 'k'), cut(40, 'c');
    profile::record_phase(whole.c_str(), 3s, 0);
    profile::record_phase(cut.c_str(), 500ms, 0);
    profile::session_end();
    std::string out = cap.finish();
    EXPECT_EQ(out.find("before the session"), std::string::npos);
    size_t p39 = out.find("│  " + whole + " ");
    size_t t1 = out.find("│  tie one");
    size_t t2 = out.find("│  tie two");
    size_t sh = out.find("│  short");
    size_t cut_at = out.find("│  " + std::string(33, 'c') + "… ");
    ASSERT_NE(p39, std::string::npos);
    ASSERT_NE(cut_at, std::string::npos);
    EXPECT_LT(p39, t1);
    EXPECT_LT(t1, t2);
    EXPECT_LT(t2, sh);
    EXPECT_LT(sh, cut_at);
    // The header aligns with the rows: the calls column is 8 wide, time is 11, and ΔRSS is 14, all
    // right-aligned. ΔRSS always carries a sign, so 0 prints as "+0 B".
    std::string columns = "│  phase" + std::string(29, ' ') + "   calls" + std::string(7, ' ') + "time" +
                          std::string(10, ' ') + "ΔRSS\n";
    EXPECT_NE(out.find(columns), std::string::npos) << out;
    std::string row_short = "│  short" + std::string(29, ' ') + "       1      1.00s      -2.00 KB\n";
    EXPECT_NE(out.find(row_short), std::string::npos) << out;
    EXPECT_NE(out.find("      2.00s      +4.00 KB\n"), std::string::npos);
    EXPECT_NE(out.find("      2.00s          +0 B\n"), std::string::npos);
}

// On a pipe, status lines are plain text with no erase escape and no clock icon. Exactly one line
// is expected within 700 ms, and it ends with the session name.
TEST_F(ProfileOn, PipeGetsPlainStatusLinesAtFirstTickThenEveryEighth) {
    StderrCapture cap(false);
    profile::session_begin("piped");
    std::this_thread::sleep_for(700ms);
    profile::session_end();
    std::string out = cap.finish();
    EXPECT_EQ(count_of(out, "  [profile] "), 1u) << out;
    EXPECT_EQ(out.find("\x1b[2K"), std::string::npos);
    EXPECT_EQ(out.find("⏱"), std::string::npos);
    EXPECT_NE(out.find("  | piped\n"), std::string::npos) << out;
}

// On a terminal, each redraw begins with a carriage return and an erase-line escape, and at least
// 3 redraws are expected in about 750 ms. The 61-character activity is cut to 59 characters and an
// ellipsis.
TEST_F(ProfileOn, TerminalRedrawsEveryTickAndErasesAtEnd) {
    StderrCapture cap(true);
    profile::session_begin("tty");
    std::this_thread::sleep_for(50ms);
    profile::set_activity(std::string(61, 'x'));
    std::this_thread::sleep_for(700ms);
    profile::session_end();
    std::string out = cap.finish();
    EXPECT_GE(count_of(out, "\r\x1b[2K  ⏱ "), 3u) << out;
    EXPECT_EQ(out.find("[profile]"), std::string::npos);
    EXPECT_NE(out.find("  │ " + std::string(59, 'x') + "…"), std::string::npos);
    // The status line is erased just before the report.
    EXPECT_NE(out.find("\r\x1b[2K├─ report"), std::string::npos) << out;
}

// Turning profiling off with a session open still lets session_end close it and print its report.
TEST_F(ProfileOn, SwitchingOffDoesNotStrandAnOpenSession) {
    StderrCapture cap(false);
    profile::session_begin("stranded");
    profile::set_enabled(false);
    if (profile::env_enabled()) GTEST_SKIP();
    profile::session_end();
    EXPECT_EQ(profile::session_depth(), 0u);
    std::string out = cap.finish();
    EXPECT_EQ(count_of(out, "├─ report"), 1u);
}

// Each of the 3 scopes sleeps 2 ms, so the phase total must be at least 6 ms. Output is captured
// only around session_end so that the report stays out of the test log.
TEST_F(ProfileOn, ScopeAddsCallsAndTime) {
    profile::session_begin("scopes");
    for (int i = 0; i < 3; ++i) {
        auto s = profile::scope("three calls");
        ASSERT_TRUE(s.has_value());
        std::this_thread::sleep_for(2ms);
    }
    auto agg = profile::phase("three calls");
    ASSERT_TRUE(agg.has_value());
    EXPECT_EQ(agg->calls, 3u);
    EXPECT_GE(agg->total, 6ms);
    StderrCapture cap(false);
    profile::session_end();
    cap.finish();
}

// Progress lines depend on the once-computed terminal test, so each scenario runs in a child
// whose standard error is the wanted device from the start.
namespace {
// The child points descriptor 2 at the slave side, runs body, flushes, and calls _exit so that no
// exit handlers run. The parent closes its own copy of the slave side so that reads end once the
// child exits, then reaps the child. Flushing all streams before fork keeps buffered text from
// being written twice.
std::string run_in_child(bool terminal, void (*body)()) {
    int master = -1, slave = -1, fds[2] = {-1, -1};
    if (terminal) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(master);
        ::unlockpt(master);
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
    } else {
        EXPECT_EQ(::pipe(fds), 0);
        master = fds[0];
        slave = fds[1];
    }
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(slave, 2);
        body();
        std::fflush(stderr);
        ::_exit(0);
    }
    ::close(slave);
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // EOF on a pipe, EIO on a pty once the child is gone
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    return out;
}
}  // namespace

// Progress lines are drawn at most every 100 ms, so 30 steps of about 10 ms each give 2 to 4
// draws. Profiling is switched off here, and progress still draws on its own. Closing the inner
// region leaves the line in place, and the single erase follows the outer region, 13 bytes being
// the length of "|after-inner|".
TEST(ProfileProgress, DrawsOnTerminalAtMostEvery100msAndErasesOnce) {
    std::string out = run_in_child(true, [] {
        profile::set_enabled(false);
        auto outer = profile::progress_guard();
        for (int i = 0; i < 30; ++i) {
            profile::progress("step " + std::to_string(i));
            std::this_thread::sleep_for(10ms);
        }
        {
            auto inner = profile::progress_guard();
            profile::progress("inner");
        }
        // Leaving the inner region must not erase.
        std::fputs("|after-inner|", stderr);
    });
    size_t draws = count_of(out, "\r\x1b[2K  ⏳ ");
    EXPECT_GE(draws, 2u) << out;
    EXPECT_LE(draws, 4u) << out;
    // The clock starts with the region, so the first line can only come 100 ms in.
    EXPECT_EQ(out.find("│ step 0"), std::string::npos) << out;
    EXPECT_NE(out.find("\r\x1b[2K  ⏳    0.1s  │ step "), std::string::npos) << out;
    // One erase, after the outermost region closed.
    size_t after = out.find("|after-inner|");
    ASSERT_NE(after, std::string::npos);
    EXPECT_EQ(out.substr(after + 13), "\r\x1b[2K");
}

// Nothing is drawn outside a region or when writing to a pipe. A region that never draws also
// prints no erase.
TEST(ProfileProgress, NothingOutsideARegionOrOnAPipe) {
    std::string tty = run_in_child(true, [] { profile::progress("no region"); });
    EXPECT_EQ(tty, "");
    std::string piped = run_in_child(false, [] {
        auto g = profile::progress_guard();
        profile::progress("piped");
    });
    EXPECT_EQ(piped, "");
    std::string never_drawn = run_in_child(true, [] {
        auto g = profile::progress_guard();
    });
    EXPECT_EQ(never_drawn, "");
}

// The nested session shares the one sampler thread, and that thread is gone once session_end
// returns for the outermost session.
TEST_F(ProfileOn, SamplerThreadCarriesItsNameAndIsGoneAfterTheSession) {
    auto sampler_threads = [] {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(entry.path() / "comm");
            std::string name;
            std::getline(comm, name);
            n += name == "zor-profile-sam";  // the first 15 bytes of zor-profile-sampler
        }
        return n;
    };
    StderrCapture cap(false);
    profile::session_begin("named");
    profile::session_begin("nested");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sampler_threads(), 1u);
    profile::session_end();
    EXPECT_EQ(sampler_threads(), 1u);
    profile::session_end();
    EXPECT_EQ(sampler_threads(), 0u);
    cap.finish();
}
