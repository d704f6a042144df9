#pragma once
// The layer expression language: poly | active, metal1 & grow(via1, 0.05), DIE - nwell, 12:0 ^ 13:0.
// A tokenizer over bytes, a precedence-climbing parser into an owned tree, and the identifiers a
// tree uses. Pure text work; names are resolved elsewhere (resolve.hpp).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zor_viz/error.hpp"
#include "zor_core/expected.hpp"

namespace zor_viz::expr {

enum class Op : uint8_t { Union, Xor, Intersect, Difference };

struct Tok {
    enum class Kind : uint8_t { Number, Ident, Op, Open, Close, Comma, End };
    Kind kind = Kind::End;
    size_t offset = 0;
    double number = 0.0;
    std::string text;  // identifiers
    Op op = Op::Union;
};

// The tokens of a text, ending with an End token at offset = text length; or the first
// tokenizing failure ("unexpected character `{}`", "malformed number").
zor_core::expected<std::vector<Tok>, VizError> tokenize(std::string_view text);

// The expression tree. Children are owned; copies are deep.
struct Ast {
    enum class Kind : uint8_t { Ident, Binary, Grow };
    Kind kind = Kind::Ident;
    std::string name;     // Ident
    Op op = Op::Union;    // Binary
    double distance = 0;  // Grow: +d for grow, -d for shrink
    std::unique_ptr<Ast> lhs;  // Binary left side, Grow operand
    std::unique_ptr<Ast> rhs;  // Binary right side

    Ast() = default;
    Ast(const Ast& o);
    Ast& operator=(const Ast& o);
    Ast(Ast&&) noexcept = default;
    Ast& operator=(Ast&&) noexcept = default;
    ~Ast();

    static Ast ident(std::string n);
    static Ast binary(Op op, Ast l, Ast r);
    static Ast grow(double d, Ast e);

    // Identifiers in the order they stand in the text, repeats included.
    std::vector<std::string> idents() const;
    void collect_idents(std::vector<std::string>& out) const;

    // A compact structural form for tests and messages: (a | (b & c)), grow(a, 0.1).
    std::string debug() const;

    // The node and the nodes down its chain of left sides (Binary left sides, Grow operands),
    // this one first, the leftmost term last. Walks go down this chain in a loop, so that a chain
    // of any length costs no depth of recursion.
    std::vector<const Ast*> left_chain() const;

private:
    // The node with its right side, without its left side.
    static Ast node_copy(const Ast& o);
};

// How deep brackets, grow/shrink and the right sides of operators may nest (a chain of operators
// grouping from the left nests nothing, whatever its length). Deeper trees would put the stack of
// every walk (copy, evaluation, destruction) at the mercy of the input.
inline constexpr size_t kMaxDepth = 200;

// Parses the text with the configuration's constants (for grow/shrink distances).
zor_core::expected<Ast, VizError> parse(std::string_view text, const std::map<std::string, double>& constants);

}  // namespace zor_viz::expr
