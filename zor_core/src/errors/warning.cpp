#include "zor_core/errors/warning.hpp"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace zor_core::errors {

namespace {

std::mutex& sink_mutex() {
    static std::mutex m;
    return m;
}

WarningSink& current_sink() {
    static WarningSink sink;
    return sink;
}

}  // namespace

void print_warning(std::string_view source, std::string_view text) {
    std::string line = "[";
    line += source;
    line += "] warning: ";
    line += text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void warn(std::string_view source, std::string_view text) {
    WarningSink sink;
    {
        std::lock_guard<std::mutex> lock(sink_mutex());
        sink = current_sink();
    }
    // Called outside the lock, so a sink may itself warn or swap sinks.
    if (sink) {
        sink(source, text);
    } else {
        print_warning(source, text);
    }
}

WarningSink set_warning_sink(WarningSink sink) {
    std::lock_guard<std::mutex> lock(sink_mutex());
    return std::exchange(current_sink(), std::move(sink));
}

}  // namespace zor_core::errors
