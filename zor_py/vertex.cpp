// The Python class Vertex.

#include "vertex.hpp"

#include <optional>
#include <string>

#include "frame.hpp"
#include "registry.hpp"

namespace zor_py {

using zor_core::geo::Vertex;

namespace {

constexpr uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    uint64_t v0 = 0x736f6d6570736575ULL;
    uint64_t v1 = 0x646f72616e646f6dULL;
    uint64_t v2 = 0x6c7967656e657261ULL;
    uint64_t v3 = 0x7465646279746573ULL;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    // One compression round per block (SipHash-1-3).
    void block(uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
    uint64_t finish() {
        v2 ^= 0xff;
        round();
        round();
        round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

}  // namespace

int64_t vertex_hash(Vertex v) noexcept {
    // Keys are zero, so the initial state is the bare constants. The message is eight bytes:
    // x then y, each 4-byte little-endian two's complement; the final block holds only the length.
    const uint64_t m = uint64_t(uint32_t(v.x)) | (uint64_t(uint32_t(v.y)) << 32);
    SipState s;
    s.block(m);
    s.block(uint64_t(8) << 56);
    return static_cast<int64_t>(s.finish());
}

namespace {

nb::object make_vertex(Vertex v) { return make_object(PyVertex{v}); }

// Products are formed in 64 bits and summed with wrap-around, as scripts expect of a 64-bit dot.
int64_t wrapping_dot(Vertex a, Vertex b) {
    const uint64_t s = uint64_t(int64_t(a.x) * b.x) + uint64_t(int64_t(a.y) * b.y);
    return static_cast<int64_t>(s);
}

int64_t wrapping_cross(Vertex a, Vertex b) {
    const uint64_t s = uint64_t(int64_t(a.x) * b.y) - uint64_t(int64_t(a.y) * b.x);
    return static_cast<int64_t>(s);
}

const Registrar registrar("Vertex", [](nb::module_& m) {
    ClassDef<PyVertex>("(x, y)", "Represents a 2D point with integer coordinates.")
        .constructor<[](int32_t x, int32_t y) { return PyVertex{Vertex{x, y}}; }>()
        .property<[](const PyVertex& s) { return s.value.x; }>("x")
        .property<[](const PyVertex& s) { return s.value.y; }>("y")
        .method<[](const PyVertex& s, VertexArg o) { return s.value.distance_to(o.point); }>(
            "distance_to($self, other)", "Euclidean distance to another vertex (or `(x, y)` pair).")
        .method<[](const PyVertex& s, VertexArg o) { return PyVertex{s.value.min(o.point)}; }>(
            "min($self, other)", "Component-wise minimum of the two vertices (bounding-box helper).")
        .method<[](const PyVertex& s, VertexArg o) { return PyVertex{s.value.max(o.point)}; }>(
            "max($self, other)", "Component-wise maximum of the two vertices (bounding-box helper).")
        .method<[](const PyVertex& s, VertexArg o) { return wrapping_dot(s.value, o.point); }>(
            "dot($self, other)", "Dot product (as a 64-bit integer to avoid overflow).")
        .method<[](const PyVertex& s, VertexArg o) { return wrapping_cross(s.value, o.point); }>(
            "cross($self, other)", "2D pseudo-cross product / determinant (64-bit integer).")
        .repr<[](const PyVertex& s) {
            return "Vertex(" + std::to_string(s.value.x) + ", " + std::to_string(s.value.y) + ")";
        }>()
        .equality<[](const PyVertex& s, nb::handle other) -> std::optional<bool> {
            if (!is_instance<PyVertex>(other)) return std::nullopt;
            return s.value == value_ptr<PyVertex>(other)->value;
        }>()
        .hash<[](const PyVertex& s) { return vertex_hash(s.value); }>()
        .len<[](const PyVertex&) { return size_t(2); }>()
        .getitem<[](const PyVertex& s, Py_ssize_t idx) -> int32_t {
            if (idx == 0 || idx == -2) return s.value.x;
            if (idx == 1 || idx == -1) return s.value.y;
            raise_index_error("Vertex index out of range (valid: 0, 1)");
        }>()
        .binary<[](const PyVertex& s, nb::handle other) -> nb::object {
            auto o = try_vertex_arg(other);
            if (!o) return {};
            return make_vertex(s.value + *o);
        }>(BinaryOp::Add)
        .binary<[](const PyVertex& s, nb::handle other) -> nb::object {
            auto o = try_vertex_arg(other);
            if (!o) return {};
            return make_vertex(s.value - *o);
        }>(BinaryOp::Subtract)
        .finish(m);
});

}  // namespace

}  // namespace zor_py
