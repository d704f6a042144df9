#pragma once
// How deep the SVG renderer recurses into a document. It draws an element by drawing what it
// holds and what it refers to (a mask, a clip path, a pattern, a filter's image, a marker, the
// target of a use), each one call deeper on the thread's stack, and a chain of a few hundred
// references ends the process. The depth is taken over the element tree and the references
// together; the renderer never enters an element it is already inside, so in a cycle of
// references a chain is bounded by the references and the nesting inside the cycle, and that
// bound is counted. Internal to export/.

#include <cstdint>
#include <string>
#include <vector>

namespace zor_viz::export_ {

struct ReferenceGraph {
    static constexpr uint32_t kNone = UINT32_MAX;
    // Per element in document order: its parent (a parent comes before its children).
    std::vector<uint32_t> parent;
    struct Reference {
        uint32_t from;
        uint32_t to;
        uint32_t kind;  // index into `kinds`
    };
    std::vector<Reference> references;
    // Elements a style sheet refers to: any element may be given such a reference.
    std::vector<uint32_t> sheet_targets;
    std::vector<std::string> kinds;  // what each kind of reference is called ("mask", "href")
};

struct ChainDepth {
    uint64_t depth = 0;  // elements on the longest chain (bounded where references cycle)
    std::string kind;    // the reference the chain passes most often; empty when none
};

ChainDepth deepest_chain(const ReferenceGraph& graph);

}  // namespace zor_viz::export_
