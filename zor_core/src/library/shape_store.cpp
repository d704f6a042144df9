/*
 * Keeps shapes in two arrays: rectangles as corner pairs, and all other shapes whole. A run list
 * records where each same-kind stretch starts in insertion order and where it begins in its kind's
 * array. Indexing and iteration map a position through its run to the kind and an offset, and
 * rebuild a Shape for rectangles on demand.
 */
#include "zor_core/library/shape_store.hpp"

#include <algorithm>
#include <utility>

namespace zor_core::library {

// Runs only advance forward here. Past the end, the iterator state is left untouched.
void ShapeStore::iterator::settle() {
    if (store_ == nullptr || pos_ >= store_->size()) return;
    const auto& runs = store_->runs_;
    while (pos_ >= store_->run_end(run_)) ++run_;
    const Run& r = runs[run_];
    // For example, a run that starts at position 5 with kind_start 2 maps position 7 to entry 4 of
    // its array.
    kind_index_ = r.kind_start + (pos_ - r.start);
    on_rect_ = r.rect;
    if (on_rect_) rect_ = geo::Shape(store_->rects_[kind_index_].rectangle());
}

geo::Shape ShapeStore::operator[](size_t index) const {
    const Run& r = runs_[run_at(index)];
    const size_t k = r.kind_start + (index - r.start);
    // Returns a copy, because a rectangle is rebuilt from its corners.
    return r.rect ? geo::Shape(rects_[k].rectangle()) : others_[k];
}

void ShapeStore::push_back(geo::Shape shape) {
    if (const geo::Rectangle* r = shape.as_rectangle()) {
        push_rect(RectCorners::of(*r));
        return;
    }
    note(false);
    others_.push_back(std::move(shape));
}

void ShapeStore::reserve(size_t rects, size_t others) {
    rects_.reserve(rects_.size() + rects);
    others_.reserve(others_.size() + others);
}

bool operator==(const ShapeStore& a, const ShapeStore& b) {
    if (a.size() != b.size()) return false;
    // Equal arrays alone are not enough, since the interleaving must match too.
    if (a.rects_ != b.rects_ || a.others_ != b.others_) return false;
    // The same arrays can still interleave differently.
    if (a.runs_.size() != b.runs_.size()) return false;
    for (size_t i = 0; i < a.runs_.size(); ++i) {
        if (a.runs_[i].start != b.runs_[i].start || a.runs_[i].rect != b.runs_[i].rect) return false;
    }
    return true;
}

}  // namespace zor_core::library
