#include "zor_viz/expr.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <system_error>

#include "zor_core/text.hpp"

namespace zor_viz::expr {

using zor_core::expected;
using zor_core::unexpected;

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int binding_power(Op op) {
    switch (op) {
        case Op::Union: return 10;
        case Op::Xor: return 20;
        case Op::Intersect:
        case Op::Difference: return 30;
    }
    return 0;
}

const char* op_text(Op op) {
    switch (op) {
        case Op::Union: return "|";
        case Op::Xor: return "^";
        case Op::Intersect: return "&";
        case Op::Difference: return "-";
    }
    return "?";
}

// The character shown for an unexpected byte: the whole UTF-8 character that begins there when
// it is a well-formed one, else the replacement character.
std::string shown_character(std::string_view text, size_t at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) return std::string(1, static_cast<char>(c));
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (len == 0 || at + len > text.size()) return "\xEF\xBF\xBD";
    for (size_t k = 1; k < len; ++k) {
        if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return "\xEF\xBF\xBD";
    }
    return std::string(text.substr(at, len));
}

// A run of digits and points as a decimal number; absent when it is not one (two points).
std::optional<double> run_number(std::string_view run) {
    if (std::count(run.begin(), run.end(), '.') > 1) return std::nullopt;
    double v = 0.0;
    const auto r = std::from_chars(run.data(), run.data() + run.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
        // Only overflow is possible for a run of digits with one point: the value is beyond
        // every finite double.
        return std::numeric_limits<double>::infinity();
    }
    if (r.ec != std::errc() || r.ptr != run.data() + run.size()) {
        // "1." is a number: from_chars stops before a trailing point.
        if (r.ec == std::errc() && r.ptr + 1 == run.data() + run.size() && run.back() == '.') return v;
        return std::nullopt;
    }
    return v;
}

class Parser {
public:
    Parser(std::vector<Tok> toks, std::string_view text, const std::map<std::string, double>& constants)
        : toks_(std::move(toks)), text_(text), constants_(constants) {}

    expected<Ast, VizError> parse_all() {
        auto e = expression(0, 0);
        if (!e) return e;
        if (cur().kind != Tok::Kind::End) return err(cur().offset, "unexpected trailing input");
        return e;
    }

private:
    // `depth` counts real nesting: brackets cost nothing (they make no node), an operator's right
    // side and a grow/shrink operand one level each, its left side none, so that a chain of any
    // length is as deep as its deepest term. Every walk of the tree recurses only that deep.
    struct Built {
        Ast ast;
        size_t depth = 1;
    };

    const Tok& cur() const { return toks_[index_]; }
    const Tok& next() const { return toks_[std::min(index_ + 1, toks_.size() - 1)]; }

    unexpected<VizError> err(size_t offset, std::string message) const {
        return unexpected(VizError::syntax(std::string(text_), offset, std::move(message)));
    }

    expected<Ast, VizError> expression(int min_power, size_t nesting) {
        auto r = expression_built(min_power, nesting);
        if (!r) return unexpected(std::move(r).error());
        return std::move(r->ast);
    }

    expected<Built, VizError> expression_built(int min_power, size_t nesting) {
        if (nesting > kMaxDepth) return err(cur().offset, "expression nested too deeply");
        auto left = primary(nesting);
        if (!left) return left;
        while (cur().kind == Tok::Kind::Op && binding_power(cur().op) >= min_power) {
            const Tok op = cur();
            ++index_;
            auto right = expression_built(binding_power(op.op) + 1, nesting + 1);
            if (!right) return right;
            const size_t depth = std::max(left->depth, 1 + right->depth);
            if (depth > kMaxDepth) return err(op.offset, "expression nested too deeply");
            left = Built{Ast::binary(op.op, std::move(left->ast), std::move(right->ast)), depth};
        }
        return left;
    }

    expected<void, VizError> require(Tok::Kind kind, const char* description) {
        if (cur().kind != kind) return err(cur().offset, std::string("expected ") + description);
        ++index_;
        return {};
    }

    expected<Built, VizError> primary(size_t nesting) {
        const Tok& t = cur();
        if (t.kind == Tok::Kind::Ident && (t.text == "grow" || t.text == "shrink") &&
            next().kind == Tok::Kind::Open) {
            const bool grow = t.text == "grow";
            index_ += 2;
            auto inner = expression_built(0, nesting + 1);
            if (!inner) return inner;
            if (auto r = require(Tok::Kind::Comma, "`,` before the offset distance"); !r) {
                return unexpected(std::move(r).error());
            }
            const Tok& d = cur();
            double distance = 0.0;
            if (d.kind == Tok::Kind::Number) {
                distance = d.number;
            } else if (d.kind == Tok::Kind::Ident) {
                const auto it = constants_.find(d.text);
                if (it == constants_.end()) {
                    return err(d.offset, "`" + d.text + "` is not a [constants] name");
                }
                distance = it->second;
            } else {
                return err(d.offset, "expected a number or [constants] name");
            }
            ++index_;
            if (auto r = require(Tok::Kind::Close, "`)`"); !r) return unexpected(std::move(r).error());
            const size_t depth = inner->depth + 1;
            if (depth > kMaxDepth) return err(t.offset, "expression nested too deeply");
            return Built{Ast::grow(grow ? distance : -distance, std::move(inner->ast)), depth};
        }
        if (t.kind == Tok::Kind::Ident) {
            ++index_;
            return Built{Ast::ident(t.text), 1};
        }
        if (t.kind == Tok::Kind::Open) {
            ++index_;
            auto inner = expression_built(0, nesting + 1);
            if (!inner) return inner;
            if (auto r = require(Tok::Kind::Close, "`)`"); !r) return unexpected(std::move(r).error());
            return inner;
        }
        if (t.kind == Tok::Kind::End) return err(t.offset, "unexpected end of expression");
        return err(t.offset, "expected an identifier, `(` or grow/shrink");
    }

    std::vector<Tok> toks_;
    size_t index_ = 0;
    std::string_view text_;
    const std::map<std::string, double>& constants_;
};

}  // namespace

expected<std::vector<Tok>, VizError> tokenize(std::string_view text) {
    std::vector<Tok> out;
    const size_t n = text.size();
    size_t i = 0;
    auto fail = [&](size_t at, std::string message) {
        return unexpected(VizError::syntax(std::string(text), at, std::move(message)));
    };
    while (i < n) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            ++i;
            continue;
        }
        Tok t;
        t.offset = i;
        switch (c) {
            case '|': t.kind = Tok::Kind::Op, t.op = Op::Union; break;
            case '^': t.kind = Tok::Kind::Op, t.op = Op::Xor; break;
            case '&': t.kind = Tok::Kind::Op, t.op = Op::Intersect; break;
            case '-': t.kind = Tok::Kind::Op, t.op = Op::Difference; break;
            case '(': t.kind = Tok::Kind::Open; break;
            case ')': t.kind = Tok::Kind::Close; break;
            case ',': t.kind = Tok::Kind::Comma; break;
            default: break;
        }
        if (t.kind != Tok::Kind::End) {
            ++i;
            out.push_back(std::move(t));
            continue;
        }
        if (is_letter(c) || c == '_') {
            size_t j = i + 1;
            while (j < n && (is_letter(text[j]) || is_digit(text[j]) || text[j] == '_')) ++j;
            t.kind = Tok::Kind::Ident;
            t.text = std::string(text.substr(i, j - i));
            i = j;
            out.push_back(std::move(t));
            continue;
        }
        if (is_digit(c)) {
            size_t j = i + 1;
            while (j < n && (is_digit(text[j]) || text[j] == '.')) ++j;
            if (j < n && text[j] == ':') {
                ++j;
                while (j < n && is_digit(text[j])) ++j;
                t.kind = Tok::Kind::Ident;
                t.text = std::string(text.substr(i, j - i));
            } else {
                const auto v = run_number(text.substr(i, j - i));
                if (!v) return fail(i, "malformed number");
                t.kind = Tok::Kind::Number;
                t.number = *v;
            }
            i = j;
            out.push_back(std::move(t));
            continue;
        }
        return fail(i, "unexpected character `" + shown_character(text, i) + "`");
    }
    Tok end;
    end.offset = n;
    out.push_back(std::move(end));
    return out;
}

// Every walk of a tree goes down the chain of left sides in a loop and recurses only into right
// sides and grow operands, whose depth the parser bounds.

Ast Ast::node_copy(const Ast& o) {
    Ast a;
    a.kind = o.kind;
    a.name = o.name;
    a.op = o.op;
    a.distance = o.distance;
    if (o.rhs) a.rhs = std::make_unique<Ast>(*o.rhs);
    return a;
}

Ast::Ast(const Ast& o) : Ast(node_copy(o)) {
    Ast* to = this;
    for (const Ast* from = o.lhs.get(); from; from = from->lhs.get()) {
        to->lhs = std::make_unique<Ast>(node_copy(*from));
        to = to->lhs.get();
    }
}

Ast& Ast::operator=(const Ast& o) {
    if (this != &o) *this = Ast(o);
    return *this;
}

Ast::~Ast() {
    std::unique_ptr<Ast> next = std::move(lhs);
    while (next) next = std::move(next->lhs);
}

std::vector<const Ast*> Ast::left_chain() const {
    std::vector<const Ast*> chain;
    for (const Ast* n = this; n; n = n->lhs.get()) chain.push_back(n);
    return chain;
}

Ast Ast::ident(std::string n) {
    Ast a;
    a.kind = Kind::Ident;
    a.name = std::move(n);
    return a;
}

Ast Ast::binary(Op op, Ast l, Ast r) {
    Ast a;
    a.kind = Kind::Binary;
    a.op = op;
    a.lhs = std::make_unique<Ast>(std::move(l));
    a.rhs = std::make_unique<Ast>(std::move(r));
    return a;
}

Ast Ast::grow(double d, Ast e) {
    Ast a;
    a.kind = Kind::Grow;
    a.distance = d;
    a.lhs = std::make_unique<Ast>(std::move(e));
    return a;
}

void Ast::collect_idents(std::vector<std::string>& out) const {
    const std::vector<const Ast*> chain = left_chain();
    // The leftmost term stands first in the text, then each right side from the inside out.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const Ast& n = **it;
        if (n.kind == Kind::Ident) out.push_back(n.name);
        if (n.kind == Kind::Binary) n.rhs->collect_idents(out);
    }
}

std::vector<std::string> Ast::idents() const {
    std::vector<std::string> out;
    collect_idents(out);
    return out;
}

std::string Ast::debug() const {
    const std::vector<const Ast*> chain = left_chain();
    std::string out;
    for (const Ast* n : chain) {
        if (n->kind == Kind::Binary) out += '(';
        if (n->kind == Kind::Grow) out += "grow(";
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const Ast& n = **it;
        switch (n.kind) {
            case Kind::Ident: out += n.name; break;
            case Kind::Binary:
                out += ' ';
                out += op_text(n.op);
                out += ' ';
                out += n.rhs->debug();
                out += ')';
                break;
            case Kind::Grow:
                out += ", ";
                out += zor_core::text::fmt_plain(n.distance);
                out += ')';
                break;
        }
    }
    return out;
}

expected<Ast, VizError> parse(std::string_view text, const std::map<std::string, double>& constants) {
    auto toks = tokenize(text);
    if (!toks) return unexpected(std::move(toks).error());
    Parser p(std::move(*toks), text, constants);
    return p.parse_all();
}

}  // namespace zor_viz::expr
