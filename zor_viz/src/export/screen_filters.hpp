#pragma once
// What filters, masks and pictures cost the renderer each time it draws them. A filter draws the
// element it filters on a surface as large as the whole image, runs each of its primitives over
// the filter's region (a blur, a turbulence octave by octave, a convolution number by number) and
// draws the result back; each function of a CSS filter list is a filter of its own, over the
// whole image. A mask draws its content on two surfaces as large as the image, group opacity the
// element on one. A picture is resampled onto the pixels it covers, at a cost that grows with how
// far it is scaled down. The costs are nanoseconds a pixel, measured on the system's renderer and
// rounded up. Also here: the filter and mask declarations of style text, and which elements a
// style sheet's rules may give them. Internal to the screen's sources.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zor_viz::export_::screening {

// Per pixel of the whole image, each time a filter or a mask is applied: the surfaces it is
// drawn on, cleared and drawn back.
inline constexpr double kFilterImageNs = 8.0;
inline constexpr double kMaskImageNs = 16.0;
// Group opacity draws the element on such a surface too, and draws it back.
inline constexpr double kOpacityImageNs = 1.0;

// A filter or mask property's value as the renderer reads it.
struct FilterValue {
    // url(#id) filters or masks, in order, each id as the screen compares ids (empty: one in
    // another document)
    std::vector<std::string> ids;
    double functions_ns = 0.0;     // per pixel of the region, the CSS filter functions together
    uint32_t functions = 0;        // each applied as a filter of its own
    std::string text;              // the value, to name it
    bool empty() const { return ids.empty() && functions == 0; }
};

// The value of a filter property (`functions`: CSS filter functions are read) or a mask property,
// style text with comments dropped and escapes resolved.
FilterValue filter_value(std::string_view cleaned, bool functions);

// Per pixel of its region, what a filter primitive costs, or an element inside one (a merge's
// node); `octaves` of a turbulence, `kernel` numbers of a convolution. Nothing for other elements.
double primitive_ns(std::string_view name, double octaves, uint64_t kernel);

// A compound selector as far as it restricts the element it selects: its type, classes and id.
// What is not read (attribute selectors, pseudo-classes, escapes) restricts nothing.
struct Subject {
    std::string type;  // empty: any
    std::vector<std::string> classes;
    std::string id;  // as the screen compares ids
};

// Whether an opacity value may be below 1 (drawing the element as a group).
bool translucent(std::string_view cleaned);

// A rule of a style sheet that gives the elements it selects a filter, a mask or group opacity.
struct SheetRule {
    std::vector<Subject> subjects;  // the last compound of each of its selectors
    FilterValue filter, mask;
    bool opacity = false;
};

// The rules of a style sheet (comments and escapes as written) that set a filter, a mask or
// group opacity, those inside @media and other blocks of rules included.
std::vector<SheetRule> sheet_rules(std::string_view sheet);

// Whether `subject` may select an element of this type, class attribute and id (letter case aside).
bool selects(const Subject& subject, std::string_view type, std::string_view classes, std::string_view id);

}  // namespace zor_viz::export_::screening
