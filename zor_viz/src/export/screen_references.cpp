#include "export/screen_references.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/reference_depth.hpp"
#include "export/screen_document.hpp"

namespace zor_viz::export_::screening {

namespace {

// The element of this document a URL names: the renderer splits a URL at its last "#", and what
// comes before it names another document.
std::optional<std::string_view> internal_id(std::string_view url) {
    if (url.size() < 2 || url.rfind('#') != 0) return std::nullopt;
    return url.substr(1);
}

}  // namespace

std::string id_key(std::string_view id) {
    std::string key;
    key.reserve(id.size());
    for (size_t i = 0; i < id.size(); ++i) {
        if (static_cast<unsigned char>(id[i]) < 0x80) {
            key += id[i];
        } else if (key.empty() || key.back() != '\x80') {
            key += '\x80';
        }
    }
    return key;
}

void Document::attribute_references(uint32_t index, std::string_view name, std::string_view local,
                                    std::string_view value, const std::vector<std::string>& urls) {
    if (local == "href") {
        const std::string_view target = trim(value);
        if (!target.empty() && target[0] == '#') refer(index, target.substr(1), name == "use" ? "use" : "href");
    } else {
        for (const std::string& url : urls) {
            if (const auto id = internal_id(url)) refer(index, *id, local);
        }
    }
    if (local == "href" && name == "use") {
        const std::string_view ref = trim(value);
        if (!ref.empty() && ref[0] == '#') uses_.emplace_back(index, id_key(ref.substr(1)));
    }
}

void Document::sheet_references(const std::vector<std::string>& urls) {
    for (const std::string& url : urls) {
        if (const auto id = internal_id(url)) sheet_ids_.push_back(id_key(*id));
    }
}

void Document::refer(uint32_t from, std::string_view id, std::string_view kind) {
    auto [it, added] = kind_index_.emplace(std::string(kind), static_cast<uint32_t>(kinds_.size()));
    if (added) kinds_.emplace_back(kind);
    references_.push_back({from, id_key(id), it->second});
}

void Document::link_uses() {
    for (const auto& [use, id] : uses_) {
        const auto it = ids_.find(id);
        if (it == ids_.end()) continue;
        auto& targets = use_targets_[use];
        targets.insert(targets.end(), it->second.begin(), it->second.end());
    }
}

std::vector<bool> Document::url_targets() const {
    std::vector<bool> out(nodes_.size(), false);
    auto mark = [&](const std::string& id) {
        if (const auto it = ids_.find(id); it != ids_.end()) {
            for (uint32_t v : it->second) out[v] = true;
        }
    };
    for (const auto& r : references_) {
        if (kinds_[r.kind] != "use") mark(r.id);
    }
    for (const auto& id : sheet_ids_) mark(id);
    return out;
}

ChainDepth Document::chain() const {
    ReferenceGraph g;
    g.parent.reserve(nodes_.size());
    for (const Node& node : nodes_) g.parent.push_back(node.parent);
    for (const auto& r : references_) {
        const auto it = ids_.find(r.id);
        if (it == ids_.end()) continue;
        for (uint32_t to : it->second) g.references.push_back({r.from, to, r.kind});
    }
    for (const std::string& id : sheet_ids_) {
        const auto it = ids_.find(id);
        if (it != ids_.end()) g.sheet_targets.insert(g.sheet_targets.end(), it->second.begin(), it->second.end());
    }
    g.kinds = kinds_;
    return deepest_chain(g);
}

uint64_t Document::chain_bound() const {
    // A chain goes down the element tree, takes a reference to an element with an id, goes down
    // from there, and so on. The renderer never takes a reference into an element it is inside
    // already, so the references of one chain land on as many elements with an id; and each is
    // written in another place (an href with "#", the bracket of a url() in an attribute or a
    // style sheet, whichever elements the sheet gives it to), since what is written in one place
    // always names the same element. Between two references a chain passes at most as many
    // elements as the tree is deep. No spelling escapes the count: a url() written without an
    // escape reads "url(" in some case, and where there is an escape every bracket counts.
    uint64_t deepest = 0;
    std::vector<uint32_t> depth(nodes_.size(), 0);
    for (size_t v = 0; v < nodes_.size(); ++v) {
        depth[v] = nodes_[v].parent == kNone ? 1 : depth[nodes_[v].parent] + 1;
        deepest = std::max<uint64_t>(deepest, depth[v]);
    }
    const uint64_t references = std::min(with_id_, may_refer_);
    return (references + 1) * deepest;
}

Refusal chain_refusal(const Document& d, uint64_t chain_base, uint64_t& chain_depth) {
    const ChainDepth chain = d.chain();
    chain_depth = chain_base + chain.depth;
    if (chain_depth > kMaxChainDepth) {
        return "elements nest " + std::to_string(chain_depth) + " deep" +
               (chain.kind.empty() ? std::string() : " through what they hold and refer to (most often by " +
                                                         quoted(chain.kind) + ")") +
               ", more than the " + std::to_string(kMaxChainDepth) + " the renderer follows";
    }
    return std::nullopt;
}

}  // namespace zor_viz::export_::screening
