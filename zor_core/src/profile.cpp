/*
 * Profiles a run. While a session is open, a sampler thread reads the process's resident size by
 * running ps about every 250 ms, tracks the peak, and draws a status line on stderr. Named scopes
 * add their time and RSS change to per-phase totals, which the end of the session prints as a
 * table. Session data sits in one mutex-guarded State reached through locked(), while values read
 * on hot paths are atomics. Sessions nest by depth: only the outermost begin starts the sampler,
 * and only the outermost end joins it and prints. A separate progress line draws on a terminal
 * when no session is drawing.
 */
#include "zor_core/profile.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

extern char** environ;

namespace zor_core::profile {
namespace {

using Clock = std::chrono::steady_clock;

// This is the runtime switch. enabled() also honours the ZOR_PROFILE variable, so either one turns
// profiling on.
std::atomic<bool> ENABLED{false};
// Counts open sessions. The 0->1 and 1->0 transitions are what start and stop the sampler.
std::atomic<uint64_t> SESSION_DEPTH{0};
std::atomic<bool> SAMPLER_STOP{false};
std::atomic<bool> TTY{false};
// Holds the last RSS that was sampled. Scopes take both their start and end RSS from it, so a
// scope shorter than one sample period can record a zero delta.
std::atomic<uint64_t> LAST_RSS{0};
// Counts nested progress guards, and progress() draws only while this is above zero.
std::atomic<uint64_t> PROGRESS_DEPTH{0};
// Set once a progress line is on the terminal, so that only one erase is written for it.
std::atomic<bool> PROGRESS_DIRTY{false};
std::atomic<uint64_t> PROGRESS_START_MS{0};
std::atomic<uint64_t> PROGRESS_LAST_DRAW_MS{0};

// Wakes the sampler early when its session ends, so that closing a session does not wait out a
// whole period. Never taken while the state lock is held.
std::mutex g_wake_mutex;
std::condition_variable g_wake;

// Guarded by Locked::mutex. order keeps the phase names in order of first appearance, since the
// map itself has no order.
struct State {
    std::vector<std::string> order;
    std::string activity;
    std::optional<Clock::time_point> start;
    std::unordered_map<std::string, PhaseAgg> phases;
    uint64_t peak_rss = 0;
    std::optional<std::thread> sampler;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // A sampler still running at process exit (a session never closed) is stopped and joined
    // here: a joinable std::thread destroyed at exit would terminate the process.
    ~State();
};

struct Locked {
    std::mutex mutex;
    State state;
};

// A function-local static builds the state on first use, whatever the initialisation order of
// other files.
Locked& locked() {
    static Locked s;
    return s;
}

State::~State() {
    if (sampler && sampler->joinable()) {
        SAMPLER_STOP.store(true);
        {
            // The flag is set, then the wake mutex is taken and released before notifying. The
            // sampler is then either before its wait, where the predicate sees the flag, or inside
            // it, where the notify reaches it, so no wakeup is lost.
            std::lock_guard<std::mutex> wake(g_wake_mutex);
        }
        g_wake.notify_all();
        sampler->join();
    }
}

// Flushes every time, so a partial status line without a newline shows at once.
void emit(std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx). This lets padding treat '⏱'
// or 'Δ' as one column even though each is several bytes.
size_t scalar_count(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Never cuts anything: text at or over the width is returned whole.
std::string pad_left(std::string_view s, size_t width) {  // right-aligned
    size_t n = scalar_count(s);
    std::string out;
    if (n < width) out.assign(width - n, ' ');
    out.append(s);
    return out;
}

std::string pad_right(std::string_view s, size_t width) {  // left-aligned
    std::string out(s);
    size_t n = scalar_count(s);
    if (n < width) out.append(width - n, ' ');
    return out;
}

std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Whole seconds and the nanosecond remainder are converted separately. For example, 1.5e9 ns gives
// 1 + 0.5.
double seconds_of(std::chrono::nanoseconds d) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    auto nanos = d - secs;
    return double(secs.count()) + double(nanos.count()) / 1e9;
}

// Returns 0 when no session has started.
double elapsed_since(const std::optional<Clock::time_point>& start) {
    if (!start) return 0.0;
    return seconds_of(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - *start));
}

std::string status_line(bool tty, double secs, uint64_t rss, uint64_t peak,
                        std::string_view activity) {
    // On a terminal the line goes back to column 0 and clears itself so it can be redrawn in
    // place. Otherwise each sample becomes its own newline-terminated log line.
    std::string line = tty ? "\r\x1b[2K  ⏱ " : "  [profile] ";
    line += pad_left(fixed(secs, 1), 6);
    line += "s  RSS ";
    line += pad_left(format_size(rss), 10);
    line += "  peak ";
    line += pad_left(format_size(peak), 10);
    line += tty ? "  │ " : "  | ";
    line += truncate(activity, 60);
    if (!tty) line += "\n";
    return line;
}

// A failed ps read skips the sample but still advances the tick. Non-terminal output prints only
// every eighth tick, about every two seconds, which keeps logs short.
void sampler_loop() {
    uint64_t tick = 0;
    while (!SAMPLER_STOP.load()) {
        if (auto r = read_rss_bytes()) {
            LAST_RSS.store(*r);
            double secs;
            uint64_t peak;
            std::string activity;
            {
                auto& l = locked();
                std::lock_guard<std::mutex> g(l.mutex);
                l.state.peak_rss = std::max(l.state.peak_rss, *r);
                secs = elapsed_since(l.state.start);
                peak = l.state.peak_rss;
                activity = l.state.activity;
            }
            bool tty = TTY.load();
            if (tty) {
                emit(status_line(true, secs, *r, peak, activity));
            } else if (tick % 8 == 0) {
                emit(status_line(false, secs, *r, peak, activity));
            }
        }
        ++tick;
        // The wait uses the wake mutex, never the state lock, so that session_end can cut the 250
        // ms short.
        std::unique_lock<std::mutex> lk(g_wake_mutex);
        g_wake.wait_for(lk, std::chrono::milliseconds(250), [] { return SAMPLER_STOP.load(); });
    }
    // Erases the last status line so the report starts on a clean line.
    if (TTY.load()) emit("\r\x1b[2K");
}

// The caller must hold the state mutex. Rows sort by total time, largest first, and the stable
// sort keeps first-appearance order among equal totals.
std::string report_locked(const State& s) {
    double t = elapsed_since(s.start);
    std::vector<std::pair<std::string, PhaseAgg>> rows;
    for (const auto& name : s.order) {
        auto it = s.phases.find(name);
        if (it != s.phases.end()) rows.emplace_back(name, it->second);
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.second.total > b.second.total; });
    std::string out = "├─ report  —  total " + fixed(t, 2) + "s   peak RSS " +
                      format_size(s.peak_rss) + "\n";
    out += "│  " + pad_right("phase", 34) + " " + pad_left("calls", 7) + " " +
           pad_left("time", 10) + " " + pad_left("ΔRSS", 13) + "\n";
    for (const auto& [name, agg] : rows) {
        // The magnitude is negated in unsigned arithmetic, so a delta of INT64_MIN does not
        // overflow.
        uint64_t mag = agg.rss_delta < 0 ? uint64_t(0) - uint64_t(agg.rss_delta)
                                          : uint64_t(agg.rss_delta);
        std::string delta = std::string(agg.rss_delta < 0 ? "-" : "+") + format_size(mag);
        out += "│  " + pad_right(truncate(name, 34), 34) + " " +
               pad_left(std::to_string(agg.calls), 7) + " " +
               pad_left(fixed(seconds_of(agg.total), 2), 9) + "s " + pad_left(delta, 13) + "\n";
    }
    out += "└";
    for (int i = 0; i < 48; ++i) out += "─";
    out += "\n";
    return out;
}

}  // namespace

void set_enabled(bool on) { ENABLED.store(on); }

// The variable is read once, so later changes to ZOR_PROFILE have no effect.
bool env_enabled() {
    static const bool ENV = std::getenv("ZOR_PROFILE") != nullptr;
    return ENV;
}

bool enabled() { return ENABLED.load() || env_enabled(); }

bool stderr_tty() {
    static const bool IS_TTY = ::isatty(2) == 1;
    return IS_TTY;
}

// Measures milliseconds from the first call, which itself returns 0.
uint64_t mono_ms() {
    static const Clock::time_point T0 = Clock::now();
    auto d = Clock::now() - T0;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
    return uint64_t(secs.count()) * 1000 + uint64_t(nanos.count()) / 1000000;
}

// Uses binary units. 1536 gives "1.50 KB" and 1048576 gives "1.00 MB", and anything past TB stays
// in TB.
std::string format_size(uint64_t v) {
    if (v < 1024) return std::to_string(v) + " B";
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
    double x = double(v) / 1024.0;
    int unit = 0;
    while (x >= 1024.0 && unit < 3) {
        x /= 1024.0;
        ++unit;
    }
    return fixed(x, 2) + " " + kUnits[unit];
}

// Keeps n - 1 code points and appends an ellipsis, so the result is n points long;
// truncate("abcdef", 4) gives "abc…". Continuation bytes follow their kept lead byte. With n = 0
// the result is just the ellipsis.
std::string truncate(std::string_view text, size_t n) {
    if (scalar_count(text) <= n) return std::string(text);
    std::string out;
    size_t kept = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) != 0x80) {
            if (kept + 1 > (n == 0 ? 0 : n - 1)) break;
            ++kept;
        }
        out.push_back(text[i]);
    }
    out += "…";
    return out;
}

// ps prints a padded size in KiB. This accepts surrounding whitespace and one leading '+', with
// digits only, and returns bytes, so " 1234\n" gives 1263616. Empty text, any other character, or
// a value too large gives nullopt.
std::optional<uint64_t> parse_rss_kib(std::string_view text) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
                                        c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t d = uint64_t(c - '0');
        // The bound is checked before the multiply, so v * 10 + d cannot wrap.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    if (v > UINT64_MAX / 1024) return std::nullopt;
    return v * 1024;
}

// How long `ps` may take to print the size and exit.
constexpr int kPsTimeoutMs = 2000;

// Runs "ps -o rss= -p <pid>" with stdout on a pipe and stderr on /dev/null. It reads until EOF
// within one deadline and then reaps the child. A failed spawn, a timeout or unparsable output
// gives nullopt.
std::optional<uint64_t> read_rss_bytes() {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of spawned programs, and the dup2 onto stdout gives ps a
    // copy without that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    std::string pid = std::to_string(::getpid());
    char arg0[] = "ps", arg1[] = "-o", arg2[] = "rss=", arg3[] = "-p";
    std::vector<char> pidbuf(pid.begin(), pid.end());
    pidbuf.push_back('\0');
    char* argv[] = {arg0, arg1, arg2, arg3, pidbuf.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int rc = ::posix_spawnp(&child, "ps", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's write end was closed just above, so read reaches EOF once ps exits.
    if (rc != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    // The command gets a bounded time to answer and exit: one that hangs (seen under sanitizer
    // runtimes) is killed and the memory is unknown, rather than profiling stopping with it.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kPsTimeoutMs);
    auto left_ms = [&]() {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return int(std::max<int64_t>(left, 0));
    };
    std::string out;
    char buf[256];
    bool timed_out = false;
    for (;;) {
        pollfd pfd{fds[0], POLLIN, 0};
        // Each round of poll gets only the remaining time, so the whole read shares one deadline.
        const int ready = ::poll(&pfd, 1, left_ms());
        if (ready < 0 && errno == EINTR) continue;
        // A result of 0 means the deadline passed. A poll error ends reading without counting as a
        // timeout.
        if (ready <= 0) {
            timed_out = ready == 0;
            break;
        }
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) {
            out.append(buf, size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // Reaching EOF or a non-interrupt read error ends the loop.
            break;
        }
    }
    ::close(fds[0]);
    if (timed_out) ::kill(child, SIGKILL);
    int status = 0;
    for (;;) {
        // Without a timeout the child is checked with WNOHANG every 5 ms until the deadline. After
        // a kill, waitpid blocks.
        const pid_t got = ::waitpid(child, &status, timed_out ? 0 : WNOHANG);
        if (got < 0 && errno == EINTR) continue;
        if (got != 0) break;  // reaped (or no such child)
        if (left_ms() == 0) {
            timed_out = true;
            ::kill(child, SIGKILL);
            continue;  // now wait for it without a limit: a killed process exits
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (timed_out) return std::nullopt;
    return parse_rss_kib(out);
}

// Only the outermost begin acts. It clears the phase tables, so totals from an earlier session are
// lost.
void session_begin(std::string_view title) {
    if (!enabled()) return;
    if (SESSION_DEPTH.fetch_add(1) != 0) return;
    uint64_t r = read_rss_bytes().value_or(0);
    LAST_RSS.store(r);
    // Terminal detection is repeated for each session, unlike stderr_tty, which is cached.
    TTY.store(::isatty(2) == 1);
    auto& l = locked();
    {
        std::lock_guard<std::mutex> g(l.mutex);
        l.state.phases.clear();
        l.state.order.clear();
        l.state.activity.assign(title);
        l.state.start = Clock::now();
        l.state.peak_rss = r;
    }
    emit("\n┌─ profiling '" + std::string(title) + "'  (RSS now " + format_size(r) + ")\n");
    // Cleared before the thread starts, so the new sampler does not see the stop left by the last
    // session.
    SAMPLER_STOP.store(false);
    std::optional<std::thread> th;
    try {
        th.emplace([] {
            // Linux keeps at most 15 bytes of a thread name; a longer one is refused outright.
            std::string name(kSamplerThreadName.substr(0, 15));
            ::pthread_setname_np(::pthread_self(), name.c_str());
            sampler_loop();
        });
    } catch (const std::system_error&) {
        th.reset();
    }
    std::optional<std::thread> previous;
    {
        std::lock_guard<std::mutex> g(l.mutex);
        previous = std::move(l.state.sampler);
        l.state.sampler = std::move(th);
    }
    // A handle left from an earlier session is detached instead of joined, so begin never blocks
    // on it.
    if (previous && previous->joinable()) previous->detach();
}

void session_end() {
    // Ending is not gated on the switch: a session opened while profiling was on must still stop
    // its sampler and print its report when the switch was turned off in between.
    uint64_t depth = SESSION_DEPTH.load();
    // The compare-exchange loop never takes the depth below zero, so an end with no open session
    // is ignored.
    do {
        if (depth == 0) return;
    } while (!SESSION_DEPTH.compare_exchange_weak(depth, depth - 1));
    // Only the call that takes the depth from 1 to 0 stops the sampler and prints.
    if (depth != 1) return;
    SAMPLER_STOP.store(true);
    {
        std::lock_guard<std::mutex> wake(g_wake_mutex);
    }
    g_wake.notify_all();
    auto& l = locked();
    std::optional<std::thread> th;
    {
        std::lock_guard<std::mutex> g(l.mutex);
        th = std::move(l.state.sampler);
        l.state.sampler.reset();
    }
    // The join happens outside the state lock, because the sampler takes that lock on every
    // sample.
    if (th && th->joinable()) th->join();
    std::lock_guard<std::mutex> g(l.mutex);
    emit(report_locked(l.state));
}

SessionGuard session(std::string_view title) {
    session_begin(title);
    return SessionGuard{};
}

Scope::Scope(const char* name, uint64_t rss_at_start)
    : name_(name), rss_at_start_(rss_at_start), start_(Clock::now()) {}

// The moved-from scope is disarmed, so only one destructor records the phase.
Scope::Scope(Scope&& other) noexcept
    : name_(other.name_), rss_at_start_(other.rss_at_start_), start_(other.start_),
      live_(other.live_) {
    other.live_ = false;
}

Scope::~Scope() {
    if (!live_) return;
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_);
    uint64_t end = LAST_RSS.load();
    // The unsigned difference is cast to signed, so a drop from 100 MB to 60 MB records -40 MB.
    record_phase(name_, elapsed, int64_t(end - rss_at_start_));
}

// Phases are keyed by their text. The first record of a name appends it to order, and later
// records add to calls, time and delta.
void record_phase(const char* name, std::chrono::nanoseconds elapsed, int64_t rss_delta) {
    auto& l = locked();
    std::lock_guard<std::mutex> g(l.mutex);
    auto it = l.state.phases.find(name);
    if (it == l.state.phases.end()) {
        l.state.order.emplace_back(name);
        it = l.state.phases.emplace(name, PhaseAgg{}).first;
    }
    it->second.calls += 1;
    it->second.total += elapsed;
    it->second.rss_delta += rss_delta;
}

// When disabled, nothing is timed. The starting RSS is the last sample, not a fresh ps run.
std::optional<Scope> scope(const char* name) {
    if (!enabled()) return std::nullopt;
    return std::optional<Scope>(std::in_place, name, LAST_RSS.load());
}

void set_activity(std::string_view text) {
    if (!enabled()) return;
    auto& l = locked();
    std::lock_guard<std::mutex> g(l.mutex);
    l.state.activity.assign(text);
}

// Only the outermost guard resets the start time and the redraw throttle.
ProgressGuard progress_guard() {
    if (PROGRESS_DEPTH.fetch_add(1) == 0) {
        PROGRESS_START_MS.store(mono_ms());
        PROGRESS_LAST_DRAW_MS.store(0);
    }
    return ProgressGuard{};
}

// When the last guard ends, it erases any progress line that was drawn.
ProgressGuard::~ProgressGuard() {
    if (PROGRESS_DEPTH.fetch_sub(1) == 1) {
        if (PROGRESS_DIRTY.exchange(false)) emit("\r\x1b[2K");
    }
}

// With profiling on, the message becomes the session activity, and an open session's sampler draws
// it instead. Otherwise drawing happens only on a terminal, at most once per 100 ms; a call at
// 1050 ms after a draw at 1000 ms is skipped.
void progress(std::string_view message) {
    if (PROGRESS_DEPTH.load() == 0) return;
    if (enabled()) {
        set_activity(message);
        if (SESSION_DEPTH.load() != 0) return;
    }
    if (!stderr_tty()) return;
    uint64_t now = mono_ms();
    uint64_t last = PROGRESS_LAST_DRAW_MS.load();
    // Prevents an unsigned wrap when another thread has stored a later draw time.
    uint64_t since = now >= last ? now - last : 0;
    if (since < 100) return;
    PROGRESS_LAST_DRAW_MS.store(now);
    uint64_t start = PROGRESS_START_MS.load();
    double secs = double(now >= start ? now - start : 0) / 1000.0;
    emit("\r\x1b[2K  ⏳ " + pad_left(fixed(secs, 1), 6) + "s  │ " + truncate(message, 70));
    PROGRESS_DIRTY.store(true, std::memory_order_release);
}

void clear_progress_line() {
    // exchange lets only one caller write the erase.
    if (PROGRESS_DIRTY.exchange(false)) {
        emit("\r\x1b[2K");
        std::fflush(stderr);
    }
}

uint64_t session_depth() { return SESSION_DEPTH.load(); }

// Returns nullopt for a name not recorded since the current session began, because session_begin
// clears the table.
std::optional<PhaseAgg> phase(std::string_view name) {
    auto& l = locked();
    std::lock_guard<std::mutex> g(l.mutex);
    auto it = l.state.phases.find(std::string(name));
    if (it == l.state.phases.end()) return std::nullopt;
    return it->second;
}

// Builds the same table that session_end prints, but under the lock and without printing it.
std::string render_report() {
    auto& l = locked();
    std::lock_guard<std::mutex> g(l.mutex);
    return report_locked(l.state);
}

}  // namespace zor_core::profile
