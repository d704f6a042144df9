#pragma once
// Style text as the renderer's CSS parser reads it: numbers, comments and escapes, declarations,
// the URLs it names, and how deep its brackets nest. Internal to the screen's sources.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/screen_common.hpp"

namespace zor_viz::export_::screening {

// A CSS number at `p` (sign, digits, fraction, exponent); an overflowing one is infinite.
std::optional<double> css_number(std::string_view s, size_t& p);

// Every number of a list of them (a viewBox, a length), what is not one passed over.
std::vector<double> css_numbers(std::string_view s);

// A length in the units of the user space: without a unit or in pixels as given, in any other
// unit as in the largest, an inch; or a percentage. Nothing when it is no number.
struct Length {
    double value = 0.0;
    bool percent = false;
};
std::optional<Length> css_length(std::string_view s);

// Style text as the CSS parser reads it: comments dropped, escapes resolved.
std::string css_clean(std::string_view s);

// Every URL the CSS parser reads in style text or a property value, its escapes resolved: url(...)
// with the function's name in any case, written plainly or with escapes, the URL unquoted or
// quoted. Comments and other strings are passed over. A URL the parser would find malformed is
// taken as far as it was read, so that the screen counts high.
std::vector<std::string> css_urls(std::string_view s);

// How deep the brackets of style text or an attribute value nest, quoted text and comments aside.
size_t bracket_depth(std::string_view s);

// Every `property: value` of cleaned style text, selectors or not, the property lowered.
template <class Take>
void each_declaration(std::string_view t, Take&& take) {
    size_t start = 0;
    for (size_t i = 0; i <= t.size(); ++i) {
        if (i < t.size() && t[i] != ';' && t[i] != '{' && t[i] != '}') continue;
        const std::string_view decl = t.substr(start, i - start);
        start = i + 1;
        const size_t colon = decl.find(':');
        if (colon == std::string_view::npos) continue;
        take(lowered(trim(decl.substr(0, colon))), decl.substr(colon + 1));
    }
}

}  // namespace zor_viz::export_::screening
