#pragma once
// A design-rule run over a cell with instances warns, through the core's warning sink, that their
// shapes were not checked. While a Python DRC call runs, this catcher swallows that one warning
// (and passes every other warning on as before): run_drc raises the result's note as a
// UserWarning once the core is done, and the checked add keeps it quiet, since the script asked
// for no run.

#include <string>
#include <string_view>
#include <utility>

#include "zor_core/errors/warning.hpp"

namespace zor_py {

class DrcNoteCatcher {
public:
    explicit DrcNoteCatcher(std::string note) : note_(std::move(note)) {
        previous_ = zor_core::errors::set_warning_sink([this](std::string_view source, std::string_view text) {
            if (!note_.empty() && source == "drc" && text == note_) return;
            if (previous_)
                previous_(source, text);
            else
                zor_core::errors::print_warning(source, text);
        });
    }
    ~DrcNoteCatcher() { zor_core::errors::set_warning_sink(std::move(previous_)); }
    DrcNoteCatcher(const DrcNoteCatcher&) = delete;
    DrcNoteCatcher& operator=(const DrcNoteCatcher&) = delete;

private:
    std::string note_;
    zor_core::errors::WarningSink previous_;
};

}  // namespace zor_py
