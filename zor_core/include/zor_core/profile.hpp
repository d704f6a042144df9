#pragma once
// Opt-in live profiling dashboard on standard error: nestable sessions with a sampling thread
// that redraws elapsed time and resident memory, named phase scopes aggregated into a report,
// and a progress line for long loops (drawn on a terminal even when profiling is off).
//
// Everything here is process-wide. With profiling off, scope/set_activity/session_begin cost one
// flag test.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zor_core::profile {

// The name the sampling thread carries; the kernel keeps only its first 15 bytes.
inline constexpr std::string_view kSamplerThreadName = "zor-profile-sampler";

struct PhaseAgg {
    uint64_t calls = 0;
    int64_t rss_delta = 0;
    std::chrono::nanoseconds total{0};
};

// Switch: on while the explicit flag is set or ZOR_PROFILE is present (read once).
void set_enabled(bool on);
bool enabled();
bool env_enabled();
bool stderr_tty();

// Whole milliseconds since the first call.
uint64_t mono_ms();

// "{} B" below 1024, otherwise "{:.2} KB|MB|GB|TB".
std::string format_size(uint64_t bytes);
// First n-1 Unicode scalar values followed by "…" when the text has more than n of them.
std::string truncate(std::string_view text, size_t n);
// Resident memory of this process through `ps -o rss= -p <pid>`; none on any failure.
std::optional<uint64_t> read_rss_bytes();
// Parses the output of ps (trimmed, optional "+", decimal digits only) into bytes.
std::optional<uint64_t> parse_rss_kib(std::string_view text);

void session_begin(std::string_view title);
void session_end();

class [[nodiscard]] SessionGuard {
public:
    SessionGuard() = default;
    SessionGuard(const SessionGuard&) = delete;
    SessionGuard& operator=(const SessionGuard&) = delete;
    ~SessionGuard() { session_end(); }
};
SessionGuard session(std::string_view title);

// One open phase; adds its call, time and memory change to the table when released.
class [[nodiscard]] Scope {
public:
    Scope(const char* name, uint64_t rss_at_start);
    Scope(Scope&& other) noexcept;
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    Scope& operator=(Scope&&) = delete;
    ~Scope();

private:
    const char* name_;
    uint64_t rss_at_start_;
    std::chrono::steady_clock::time_point start_;
    bool live_ = true;
};
// `name` must live as long as the process (a literal); phases are keyed by its content.
std::optional<Scope> scope(const char* name);

void set_activity(std::string_view text);

class [[nodiscard]] ProgressGuard {
public:
    ProgressGuard() = default;
    ProgressGuard(const ProgressGuard&) = delete;
    ProgressGuard& operator=(const ProgressGuard&) = delete;
    ~ProgressGuard();
};
ProgressGuard progress_guard();
void progress(std::string_view message);
// Erases a progress line that is still shown ("\r", ESC [2K, flushed) so that a message can follow
// on a clean line; nothing when no line has been drawn since the last clear.
void clear_progress_line();

// The release step of a scope: adds one call with its time and memory change to the phase
// (appended to the first-use order when new).
void record_phase(const char* name, std::chrono::nanoseconds elapsed, int64_t rss_delta);

// Introspection for tests and the binding.
uint64_t session_depth();
// Snapshot of one phase of the table (none when it was never closed since the last reset).
std::optional<PhaseAgg> phase(std::string_view name);
// The report as print_report writes it, built from the current table (the state lock is taken).
std::string render_report();

}  // namespace zor_core::profile
