#pragma once
// The shapes of one layer, in the order they were added, stored by kind: rectangles as four
// 32-bit coordinates in one dense array, polygons and paths as shapes in a second array, and a
// list of runs saying how the two interleave. A layer of rectangles only (or of polygons only)
// has one run, so a rectangle costs 16 bytes.
//
// Reading hands out `geo::Shape` values exactly as they were added: iteration yields a reference
// that stays valid until the iterator moves on (a rectangle is rebuilt into the iterator), and
// indexing yields a copy.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <span>
#include <vector>

#include "zor_core/geo/rectangle.hpp"
#include "zor_core/geo/shape.hpp"

namespace zor_core::library {

// A rectangle's two corners as given (they may be reversed); 16 bytes. Left uninitialised by
// default so that arrays of them are sized without being cleared first.
struct RectCorners {
    int32_t x0, y0, x1, y1;

    static RectCorners of(const geo::Rectangle& r) noexcept {
        return {r.lower_left.x, r.lower_left.y, r.upper_right.x, r.upper_right.y};
    }
    geo::Rectangle rectangle() const noexcept { return geo::Rectangle({x0, y0}, {x1, y1}); }
    friend bool operator==(const RectCorners&, const RectCorners&) = default;
};
static_assert(sizeof(RectCorners) == 16);

namespace detail {
// Sizes arrays without value-initialising their elements: they are written right after.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    using std::allocator<T>::allocator;
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
}  // namespace detail

class ShapeStore {
    // A stretch of consecutive shapes of one kind: its first position in the layer order and
    // the position of its first shape inside the kind's own array.
    struct Run {
        size_t start = 0;
        size_t kind_start = 0;
        bool rect = false;
    };

public:
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = geo::Shape;
        using difference_type = std::ptrdiff_t;
        using pointer = const geo::Shape*;
        using reference = const geo::Shape&;

        iterator() = default;
        const geo::Shape& operator*() const noexcept {
            return on_rect_ ? rect_ : store_->others_[kind_index_];
        }
        const geo::Shape* operator->() const noexcept { return &**this; }
        iterator& operator++() {
            ++pos_;
            settle();
            return *this;
        }
        void operator++(int) { ++*this; }
        friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.pos_ == b.pos_; }

    private:
        friend class ShapeStore;
        iterator(const ShapeStore* store, size_t pos) : store_(store), pos_(pos) { settle(); }
        void settle();

        const ShapeStore* store_ = nullptr;
        size_t pos_ = 0;
        size_t run_ = 0;
        size_t kind_index_ = 0;
        bool on_rect_ = false;
        geo::Shape rect_;  // the current rectangle, rebuilt
    };

    size_t size() const noexcept { return rects_.size() + others_.size(); }
    bool empty() const noexcept { return size() == 0; }

    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, size()); }

    // The shape at `index` (below size()), as a copy.
    geo::Shape operator[](size_t index) const;
    // The box of the shape at `index` (below size()), as the shape gives it, without a copy.
    geo::AABB box(size_t index) const {
        const Run& r = runs_[run_at(index)];
        const size_t k = r.kind_start + (index - r.start);
        if (!r.rect) return others_[k].aabb();
        const RectCorners& c = rects_[k];
        return geo::AABB{{std::min(c.x0, c.x1), std::min(c.y0, c.y1)}, {std::max(c.x0, c.x1), std::max(c.y0, c.y1)}};
    }

    void push_back(geo::Shape shape);
    void push_rect(const RectCorners& r) {
        note(true);
        rects_.push_back(r);
    }
    // Room for this many more of each kind.
    void reserve(size_t rects, size_t others);
    // Appends the shapes of every part, in order, emptying the parts. The copying of each part is
    // one call fn(i) made through for_each(count, fn), which may run the calls in parallel.
    template <class ForEach>
    void append_parts(std::span<ShapeStore* const> parts, ForEach&& for_each);

    // The arrays by kind, for code that treats one kind at a time.
    std::span<const RectCorners> rectangles() const noexcept { return rects_; }
    std::span<const geo::Shape> others() const noexcept { return others_; }

    // The shapes in [begin, end) by stretches of one kind, in order: on_rects(span of corners)
    // and on_others(span of shapes), each called once per stretch.
    template <class OnRects, class OnOthers>
    void visit(size_t begin, size_t end, OnRects&& on_rects, OnOthers&& on_others) const {
        end = std::min(end, size());
        if (begin >= end) return;
        size_t run = run_at(begin);
        for (size_t pos = begin; pos < end; ++run) {
            const Run& r = runs_[run];
            const size_t stop = std::min(end, run_end(run));
            const size_t k = r.kind_start + (pos - r.start);
            if (r.rect) {
                on_rects(std::span<const RectCorners>(rects_.data() + k, stop - pos));
            } else {
                on_others(std::span<const geo::Shape>(others_.data() + k, stop - pos));
            }
            pos = stop;
        }
    }

    // Calls f(const geo::Shape&) for every shape, in order.
    template <class F>
    void for_each(F&& f) const {
        for (const auto& s : *this) f(s);
    }

    friend bool operator==(const ShapeStore& a, const ShapeStore& b);

private:
    // The run holding position `pos` (below size()).
    size_t run_at(size_t pos) const noexcept {
        if (runs_.size() == 1) return 0;
        auto it = std::upper_bound(runs_.begin(), runs_.end(), pos,
                                   [](size_t i, const Run& r) { return i < r.start; });
        return size_t(it - runs_.begin()) - 1;
    }
    void note(bool rect) {
        if (runs_.empty() || runs_.back().rect != rect) {
            runs_.push_back({size(), rect ? rects_.size() : others_.size(), rect});
        }
    }
    size_t run_end(size_t run) const noexcept {
        return run + 1 < runs_.size() ? runs_[run + 1].start : size();
    }

    std::vector<RectCorners, detail::DefaultInitAllocator<RectCorners>> rects_;
    std::vector<geo::Shape> others_;
    std::vector<Run> runs_;
};

template <class ForEach>
void ShapeStore::append_parts(std::span<ShapeStore* const> parts, ForEach&& for_each) {
    struct Offsets {
        size_t rects = 0, others = 0;
    };
    std::vector<Offsets> at(parts.size());
    size_t rects = rects_.size(), others = others_.size();
    for (size_t i = 0; i < parts.size(); ++i) {
        const ShapeStore& p = *parts[i];
        at[i] = {rects, others};
        for (const Run& r : p.runs_) {
            if (!runs_.empty() && runs_.back().rect == r.rect) continue;
            runs_.push_back({rects + others + r.start, (r.rect ? rects : others) + r.kind_start, r.rect});
        }
        rects += p.rects_.size();
        others += p.others_.size();
    }
    rects_.resize(rects);
    others_.resize(others);
    for_each(parts.size(), [&](size_t i) {
        ShapeStore& p = *parts[i];
        std::copy(p.rects_.begin(), p.rects_.end(), rects_.begin() + ptrdiff_t(at[i].rects));
        std::move(p.others_.begin(), p.others_.end(), others_.begin() + ptrdiff_t(at[i].others));
        p = ShapeStore();
    });
}

}  // namespace zor_core::library
