#pragma once
// Where cairo writes a whole file into memory: its write callback, appending to the std::string
// given as the closure. Running out of memory is reported to cairo as its own error, never thrown
// through its C frames.

#include <cairo.h>

#include <string>

namespace zor_viz::export_ {

inline cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
    try {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    } catch (...) {
        return CAIRO_STATUS_NO_MEMORY;
    }
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace zor_viz::export_
