#include "legalize/loss_report.hpp"

#include <cmath>

#include "zor_core/errors/convention.hpp"
#include "zor_core/errors/warning.hpp"
#include "zor_core/geo/boolean.hpp"
#include "zor_core/profile.hpp"
#include "zor_core/text.hpp"

namespace zor_core::legalize::loss_report {

using text::format;

namespace {
thread_local bool open = false;
}  // namespace

Scope::Scope() {
    if (open) return;
    open = true;
    reports_ = true;
}

Scope::~Scope() {
    if (reports_) open = false;
}

std::optional<Extent> extent_of(std::span<const geo::Polygon> polygons) {
    std::vector<geo::Polygon> kept;
    for (const geo::Polygon& p : polygons)
        if (p.size() >= 3) kept.push_back(p);
    if (kept.empty()) return std::nullopt;
    Extent e;
    for (const geo::Polygon& p : kept) e.box = e.box.union_with(p.aabb());
    // The non-zero union: overlaps count once and a ring is material whichever way it runs.
    for (const geo::Polygon& r : errors::or_panic(geo::boolean::union_(kept)).polygons)
        e.area += std::fabs(r.signed_area());
    return e;
}

double area_of(const std::optional<std::vector<geo::Polygon>>& result) {
    double a = 0.0;
    if (result)
        for (const geo::Polygon& p : *result) a += std::fabs(p.signed_area());
    return a;
}

void report(std::string_view what, const Extent& input, double after, const config::LegalizeConfig& cfg) {
    if (!(input.area > 0.0) || after >= 0.5 * input.area) return;
    const std::string happened = after > 0.0 ? format("lost more than half of {}", what)
                                             : format("left nothing of {}", what);
    const std::string why =
        cfg.min_width ? format("what cannot be made min_width={} wide from blocks of step_size={} is removed",
                               *cfg.min_width, cfg.step_size)
                      : format("what is finer than blocks of step_size={} is lost", cfg.step_size);
    profile::clear_progress_line();
    errors::warn("legalize", format("legalization {} in box ({}, {})-({}, {}): area {} DBU² before, {} after; {}",
                                    happened, input.box.min.x, input.box.min.y, input.box.max.x, input.box.max.y,
                                    input.area, after, why));
}

}  // namespace zor_core::legalize::loss_report
