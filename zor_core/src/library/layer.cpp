#include "zor_core/library/layer.hpp"

#include <algorithm>
#include <mutex>

namespace zor_core::library {
namespace {
// Serialises only the first computation of outlines; later reads take no lock.
std::mutex g_outline_mutex;
}  // namespace

Layer::Layer(const Layer& o)
    : id(o.id), shapes(o.shapes), bbox(o.bbox), interactions(o.interactions),
      rules_stamp(o.rules_stamp), cell_stamp(o.cell_stamp), tech_stamp(o.tech_stamp), incremental(o.incremental) {
    if (o.outline_computed()) {
        outline_ = std::make_unique<geo::boundary::Boundary>(*o.outline_);
        ready_.store(true, std::memory_order_release);
    }
}

Layer::Layer(Layer&& o) noexcept
    : id(o.id), shapes(std::move(o.shapes)), bbox(o.bbox), interactions(std::move(o.interactions)),
      rules_stamp(o.rules_stamp), cell_stamp(o.cell_stamp), tech_stamp(o.tech_stamp), incremental(o.incremental),
      outline_(std::move(o.outline_)) {
    ready_.store(outline_ != nullptr && o.ready_.load(std::memory_order_acquire),
                 std::memory_order_release);
    o.ready_.store(false);
}

Layer& Layer::operator=(const Layer& o) {
    if (this != &o) *this = Layer(o);
    return *this;
}

Layer& Layer::operator=(Layer&& o) noexcept {
    if (this == &o) return *this;
    id = o.id;
    shapes = std::move(o.shapes);
    bbox = o.bbox;
    interactions = std::move(o.interactions);
    rules_stamp = o.rules_stamp;
    tech_stamp = o.tech_stamp;
    cell_stamp = o.cell_stamp;
    incremental = o.incremental;
    outline_ = std::move(o.outline_);
    ready_.store(outline_ != nullptr && o.ready_.load(std::memory_order_acquire),
                 std::memory_order_release);
    o.ready_.store(false);
    return *this;
}

void Layer::add_shape_unchecked(geo::Shape shape) {
    bbox = bbox.union_with(shape.aabb());
    if (outline_computed()) outline_->push(shape);
    shapes.push_back(std::move(shape));
}

void Layer::add_rect_unchecked(const RectCorners& r) {
    const int32_t x0 = std::min(r.x0, r.x1), x1 = std::max(r.x0, r.x1);
    const int32_t y0 = std::min(r.y0, r.y1), y1 = std::max(r.y0, r.y1);
    bbox = bbox.union_with(geo::AABB::of({x0, y0}, {x1, y1}));
    if (outline_computed()) outline_->push(geo::Shape(r.rectangle()));
    shapes.push_rect(r);
}

const geo::boundary::Boundary& Layer::boundary() const {
    if (ready_.load(std::memory_order_acquire)) return *outline_;
    std::lock_guard<std::mutex> lock(g_outline_mutex);
    if (!ready_.load(std::memory_order_relaxed)) {
        auto b = std::make_unique<geo::boundary::Boundary>();
        for (const auto& s : shapes) b->push(s);
        b->compact();
        outline_ = std::move(b);
        ready_.store(true, std::memory_order_release);
    }
    return *outline_;
}

}  // namespace zor_core::library
