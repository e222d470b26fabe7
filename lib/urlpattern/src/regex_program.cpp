#include "regex_program.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

namespace quorvane::urlpattern::detail {
namespace {

// The capture groups inside a node: [first, last).
std::pair<std::size_t, std::size_t> capture_range(const RegexNode& node) {
    std::size_t first = SIZE_MAX;
    std::size_t last = 0;
    const auto visit = [&](const auto& self, const RegexNode& n) -> void {
        if (n.kind == RegexNode::Kind::capture) {
            first = std::min(first, n.index);
            last = std::max(last, n.index + 1);
        }
        for (const auto& child : n.children) self(self, child);
    };
    visit(visit, node);
    return first == SIZE_MAX ? std::pair<std::size_t, std::size_t>{0, 0} : std::pair{first, last};
}

void collect_lookaheads(const RegexNode& node, std::vector<const RegexNode*>& out) {
    if (node.kind == RegexNode::Kind::lookahead) out[node.index] = &node;
    for (const auto& child : node.children) collect_lookaheads(child, out);
}

class Builder {
public:
    // A reversed program reads the input backwards and keeps no slots: it
    // only tells where its expression matches.
    Builder(bool reversed, std::size_t capture_count) : reversed_(reversed) {
        program_.slot_count = reversed ? 0 : 2 * capture_count;
    }

    expected<Program, std::string> build(const RegexNode& root) {
        emit(root);
        add(Op::match);
        for (const Instruction& in : program_.code) {
            program_.visit_base.push_back(program_.visit_count);
            program_.visit_count += in.loop == kNoLoop ? 1 : program_.loops[in.loop].depth + 1;
        }
        if (program_.code.size() > kMaxProgramSize ||
            program_.code.size() * std::max<std::size_t>(program_.slot_count, 1) > kMaxThreadSlots) {
            return unexpected(std::string("regular expression too complex"));
        }
        return std::move(program_);
    }

private:
    std::uint32_t here() const { return static_cast<std::uint32_t>(program_.code.size()); }
    std::uint32_t add(Op op, std::size_t a = 0, std::size_t b = 0) {
        program_.code.push_back({op, static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), current_loop_});
        return here() - 1;
    }
    // A split whose targets are filled in later.
    std::uint32_t add_split() { return add(Op::split); }
    void set_split(std::uint32_t at, std::uint32_t preferred, std::uint32_t other) {
        program_.code[at].a = preferred;
        program_.code[at].b = other;
    }

    std::uint32_t class_index(const CodePointSet& set) {
        const auto [it, inserted] = class_indices_.try_emplace(set.ranges(), program_.classes.size());
        if (inserted) program_.classes.emplace_back(set);
        return it->second;
    }

    void emit(const RegexNode& node) {
        // Bounds the work on hostile trees before they reach the size check.
        if (program_.code.size() > kMaxProgramSize) return;
        switch (node.kind) {
            case RegexNode::Kind::empty:
                return;
            case RegexNode::Kind::set:
                add(Op::consume, class_index(node.set));
                return;
            case RegexNode::Kind::sequence:
                if (reversed_) {
                    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) emit(*it);
                } else {
                    for (const auto& child : node.children) emit(child);
                }
                return;
            case RegexNode::Kind::alternation: {
                std::vector<std::uint32_t> jumps;
                for (std::size_t i = 0; i + 1 < node.children.size(); ++i) {
                    const std::uint32_t split = add_split();
                    emit(node.children[i]);
                    jumps.push_back(add(Op::jump));
                    set_split(split, split + 1, here());
                }
                emit(node.children.back());
                for (const auto j : jumps) program_.code[j].a = here();
                return;
            }
            case RegexNode::Kind::capture:
                if (reversed_) return emit(node.children.front());
                add(Op::save, 2 * node.index);
                emit(node.children.front());
                add(Op::save, 2 * node.index + 1);
                return;
            case RegexNode::Kind::repeat:
                return emit_repeat(node);
            case RegexNode::Kind::start:
                add(Op::start);
                return;
            case RegexNode::Kind::end:
                add(Op::end);
                return;
            case RegexNode::Kind::word_boundary:
                add(Op::word_boundary, 0, node.negated ? 1 : 0);
                return;
            case RegexNode::Kind::lookahead:
                add(Op::lookahead, node.index, node.negated ? 1 : 0);
                return;
        }
    }

    // ECMAScript repetition: every iteration starts with the body's groups
    // unset; once the minimum is reached an iteration that consumes nothing
    // fails, and the preferred choice (greedy or lazy) is tried first.
    void emit_repeat(const RegexNode& node) {
        const RegexNode& body = node.children.front();
        const auto [first_capture, last_capture] = capture_range(body);
        const bool clears = !reversed_ && last_capture > first_capture;
        std::optional<std::uint32_t> reg;
        if (!reversed_ && can_match_empty(body)) reg = register_for(node);
        const auto iteration = [&](bool optional) {
            const std::uint32_t outer = current_loop_;
            if (optional && reg) {
                add(Op::loop_start, *reg);
                const std::uint32_t depth = outer == kNoLoop ? 1 : program_.loops[outer].depth + 1;
                program_.loops.push_back({*reg, outer, depth});
                current_loop_ = static_cast<std::uint32_t>(program_.loops.size() - 1);
            }
            if (clears) add(Op::clear, 2 * first_capture, 2 * last_capture);
            emit(body);
            if (optional && reg) add(Op::loop_check, *reg);
            current_loop_ = outer;
        };
        for (std::size_t i = 0; i < node.min && program_.code.size() <= kMaxProgramSize; ++i) iteration(false);
        const auto branch = [&](std::uint32_t split, std::uint32_t into, std::uint32_t out) {
            if (node.greedy) {
                set_split(split, into, out);
            } else {
                set_split(split, out, into);
            }
        };
        if (!node.max) {
            const std::uint32_t split = add_split();
            iteration(true);
            add(Op::jump, split);
            branch(split, split + 1, here());
            return;
        }
        std::vector<std::uint32_t> splits;
        for (std::size_t i = node.min; i < *node.max && program_.code.size() <= kMaxProgramSize; ++i) {
            splits.push_back(add_split());
            iteration(true);
        }
        for (const auto split : splits) branch(split, split + 1, here());
    }

    std::uint32_t register_for(const RegexNode& node) {
        const auto [it, inserted] = registers_.try_emplace(&node, program_.slot_count);
        if (inserted) ++program_.slot_count;
        return static_cast<std::uint32_t>(it->second);
    }

    bool reversed_;
    std::uint32_t current_loop_ = kNoLoop;
    Program program_;
    std::map<std::vector<CodePointSet::Range>, std::size_t> class_indices_;
    std::map<const RegexNode*, std::size_t> registers_;
};

}  // namespace

CharClass::CharClass(const CodePointSet& set) : set_(set) {
    for (const auto& [first, last] : set.ranges()) {
        for (char32_t c = first; c <= last && c < 128; ++c) ascii_[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
}

expected<RegexProgram, std::string> compile_program(const ParsedRegex& parsed) {
    RegexProgram out;
    out.capture_count = parsed.capture_count;
    out.ignore_case = parsed.ignore_case;
    auto main = Builder(false, parsed.capture_count).build(parsed.root);
    if (!main) return unexpected(main.error());
    out.main = std::move(*main);
    std::vector<const RegexNode*> lookaheads(parsed.lookahead_count, nullptr);
    collect_lookaheads(parsed.root, lookaheads);
    for (const RegexNode* node : lookaheads) {
        auto program = Builder(true, 0).build(node->children.front());
        if (!program) return unexpected(program.error());
        out.lookaheads.push_back(std::move(*program));
    }
    return out;
}

}  // namespace quorvane::urlpattern::detail
