#pragma once
// Warnings of the core: things a caller should hear about that do not stop the operation (a
// GDSII file with duplicate structure names, a reference to a missing cell, polygons too small
// to write). They all go through one process-wide sink. The default sink prints
// "[<source>] warning: <text>" and a newline to standard error; tests and callers that want the
// warnings as values install their own sink for a while with ScopedWarningSink.

#include <functional>
#include <string_view>

namespace zor_core::errors {

// Receives one warning: the area that raised it ("library", ...) and its text.
using WarningSink = std::function<void(std::string_view source, std::string_view text)>;

// Hands one warning to the current sink. Safe from any thread.
void warn(std::string_view source, std::string_view text);

// Installs `sink` (an empty one restores the default) and returns the one it replaces.
WarningSink set_warning_sink(WarningSink sink);

// What the default sink does with a warning; for sinks that keep some warnings and pass the
// others on when there was no sink before them.
void print_warning(std::string_view source, std::string_view text);

// Installs a sink for the lifetime of the object, then puts the previous one back.
class ScopedWarningSink {
public:
    explicit ScopedWarningSink(WarningSink sink) : previous_(set_warning_sink(std::move(sink))) {}
    ~ScopedWarningSink() { set_warning_sink(std::move(previous_)); }
    ScopedWarningSink(const ScopedWarningSink&) = delete;
    ScopedWarningSink& operator=(const ScopedWarningSink&) = delete;

private:
    WarningSink previous_;
};

}  // namespace zor_core::errors
