#include "regex_engine.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "case_folding.hpp"
#include "unicode.hpp"

namespace quorvane::urlpattern::detail {
namespace {

constexpr std::size_t kUnset = std::numeric_limits<std::size_t>::max();

// Slot arrays shared between threads until one of them writes (copy on
// write): a split costs a reference, not a copy.
class SlotPool {
public:
    explicit SlotPool(std::size_t width) : width_(width) {}

    std::uint32_t make_unset() {
        if (width_ == 0) return 0;
        const std::uint32_t id = allocate();
        std::fill_n(at(id), width_, kUnset);
        return id;
    }
    void retain(std::uint32_t id) {
        if (width_ != 0) ++refs_[id];
    }
    void release(std::uint32_t id) {
        if (width_ != 0 && --refs_[id] == 0) free_.push_back(id);
    }
    // `id` itself when no other thread shares it, else a private copy.
    std::uint32_t unique(std::uint32_t id) {
        if (width_ == 0 || refs_[id] == 1) return id;
        const std::uint32_t copy = allocate();
        std::copy_n(at(id), width_, at(copy));
        --refs_[id];
        return copy;
    }
    std::size_t* at(std::uint32_t id) { return values_.data() + std::size_t{id} * width_; }

private:
    std::uint32_t allocate() {
        std::uint32_t id;
        if (!free_.empty()) {
            id = free_.back();
            free_.pop_back();
        } else {
            id = static_cast<std::uint32_t>(refs_.size());
            refs_.push_back(0);
            values_.resize(values_.size() + width_);
        }
        refs_[id] = 1;
        return id;
    }

    std::size_t width_;
    std::vector<std::size_t> values_;
    std::vector<std::uint32_t> refs_;
    std::vector<std::uint32_t> free_;
};

struct Thread {
    std::uint32_t pc;
    std::uint32_t slots;
};

using LookaheadTables = std::vector<std::vector<bool>>;

class Machine {
public:
    Machine(const Program& program, std::u32string_view input, bool ignore_case, const LookaheadTables& tables)
        : program_(program),
          input_(input),
          ignore_case_(ignore_case),
          tables_(tables),
          pool_(program.slot_count),
          seen_(program.visit_count, kUnset) {}

    // The slots of the match of the whole input that comes first in
    // ECMAScript's order, or nothing.
    std::optional<std::vector<std::size_t>> run_forward() {
        std::vector<Thread> current;
        std::vector<Thread> next;
        add(current, 0, pool_.make_unset(), 0);
        std::optional<std::uint32_t> matched;
        for (std::size_t pos = 0; pos <= input_.size() && !current.empty(); ++pos) {
            const char32_t c = pos < input_.size() ? canonical(input_[pos]) : 0;
            next.clear();
            for (std::size_t i = 0; i < current.size(); ++i) {
                const Thread t = current[i];
                const Instruction& in = program_.code[t.pc];
                if (in.op == Op::match && pos < input_.size()) {
                    pool_.release(t.slots);  // not the whole input
                    continue;
                }
                if (in.op == Op::match) {
                    // Lower-priority threads cannot win any more.
                    if (matched) pool_.release(*matched);
                    matched = t.slots;
                    for (std::size_t j = i + 1; j < current.size(); ++j) pool_.release(current[j].slots);
                    break;
                }
                if (pos < input_.size() && program_.classes[in.a].contains(c)) {
                    add(next, t.pc + 1, t.slots, pos + 1);
                } else {
                    pool_.release(t.slots);
                }
            }
            std::swap(current, next);
        }
        for (const Thread& t : current) pool_.release(t.slots);
        if (!matched) return std::nullopt;
        const std::size_t* slots = pool_.at(*matched);
        return std::vector<std::size_t>(slots, slots + program_.slot_count);
    }

    // For every position p, whether the (reversed) program matches some
    // input[p..q): read from the end, a new thread starting at each q.
    std::vector<bool> run_backward() {
        std::vector<bool> holds(input_.size() + 1, false);
        std::vector<Thread> current;
        std::vector<Thread> next;
        for (std::size_t pos = input_.size() + 1; pos-- > 0;) {
            add(current, 0, 0, pos);
            const char32_t c = pos > 0 ? canonical(input_[pos - 1]) : 0;
            next.clear();
            for (const Thread& t : current) {
                const Instruction& in = program_.code[t.pc];
                if (in.op == Op::match) {
                    holds[pos] = true;
                } else if (pos > 0 && program_.classes[in.a].contains(c)) {
                    add(next, t.pc + 1, 0, pos - 1);
                }
            }
            std::swap(current, next);
        }
        return holds;
    }

private:
    char32_t canonical(char32_t c) const { return ignore_case_ ? simple_case_fold(c) : c; }

    bool is_word(std::size_t pos) const {
        if (pos >= input_.size()) return false;
        const char32_t c = canonical(input_[pos]);
        return is_ascii_digit(c) || is_ascii_alpha(c) || c == U'_';
    }

    // Which mark of `seen_` a thread at `pc` takes (Program::visit_base).
    // After consuming, no iteration began at the position: one mark.
    std::size_t visit_index(const Thread& t, std::size_t pos) {
        const Instruction& in = program_.code[t.pc];
        std::size_t count = 0;
        if (in.op != Op::consume && in.op != Op::match) {
            for (std::uint32_t l = in.loop; l != kNoLoop; l = program_.loops[l].parent) {
                if (pool_.at(t.slots)[program_.loops[l].slot] != pos) break;
                ++count;
            }
        }
        return program_.visit_base[t.pc] + count;
    }

    // Adds the threads that `pc` leads to without consuming input, in
    // priority order (ECMAScript's backtracking order); a thread whose
    // future another thread already had at this position is dropped (the
    // earlier one has priority).
    void add(std::vector<Thread>& list, std::uint32_t pc, std::uint32_t slots, std::size_t pos) {
        stack_.push_back({pc, slots});
        while (!stack_.empty()) {
            Thread t = stack_.back();
            stack_.pop_back();
            for (;;) {
                std::size_t& seen = seen_[visit_index(t, pos)];
                if (seen == pos) {
                    pool_.release(t.slots);
                    break;
                }
                seen = pos;
                const Instruction& in = program_.code[t.pc];
                bool holds = true;
                switch (in.op) {
                    case Op::consume:
                    case Op::match:
                        list.push_back(t);
                        break;
                    case Op::split:
                        pool_.retain(t.slots);
                        stack_.push_back({in.b, t.slots});
                        t.pc = in.a;
                        continue;
                    case Op::jump:
                        t.pc = in.a;
                        continue;
                    case Op::save:
                    case Op::loop_start:
                        t.slots = pool_.unique(t.slots);
                        pool_.at(t.slots)[in.a] = pos;
                        ++t.pc;
                        continue;
                    case Op::clear:
                        t.slots = pool_.unique(t.slots);
                        std::fill(pool_.at(t.slots) + in.a, pool_.at(t.slots) + in.b, kUnset);
                        ++t.pc;
                        continue;
                    case Op::loop_check:
                        holds = pool_.at(t.slots)[in.a] != pos;
                        break;
                    case Op::start:
                        holds = pos == 0;
                        break;
                    case Op::end:
                        holds = pos == input_.size();
                        break;
                    case Op::word_boundary:
                        holds = (pos > 0 && is_word(pos - 1)) != is_word(pos);
                        if (in.b) holds = !holds;
                        break;
                    case Op::lookahead:
                        holds = tables_[in.a][pos] != (in.b != 0);
                        break;
                }
                if (in.op == Op::consume || in.op == Op::match) break;
                if (!holds) {
                    pool_.release(t.slots);
                    break;
                }
                ++t.pc;
            }
        }
    }

    const Program& program_;
    std::u32string_view input_;
    bool ignore_case_;
    const LookaheadTables& tables_;
    SlotPool pool_;
    std::vector<std::size_t> seen_;  // per mark: the position it was last taken at
    std::vector<Thread> stack_;
};

}  // namespace

expected<CompiledRegex, std::string> compile_regexp(std::u32string_view source, bool ignore_case) {
    auto parsed = parse_regexp(source, ignore_case);
    if (!parsed) return unexpected(parsed.error());
    auto program = compile_program(*parsed);
    if (!program) return unexpected("invalid regular expression /" + encode_utf8(source) + "/: " + program.error());
    return CompiledRegex{std::move(*program)};
}

std::optional<Captures> exec_regexp(const CompiledRegex& regex, std::u32string_view input) {
    const RegexProgram& p = regex.program;
    LookaheadTables tables;
    for (const Program& lookahead : p.lookaheads) {
        tables.push_back(Machine(lookahead, input, p.ignore_case, tables).run_backward());
    }
    const auto slots = Machine(p.main, input, p.ignore_case, tables).run_forward();
    if (!slots) return std::nullopt;
    Captures captures;
    for (std::size_t i = 0; i < p.capture_count; ++i) {
        const std::size_t first = (*slots)[2 * i];
        const std::size_t last = (*slots)[2 * i + 1];
        if (first == kUnset || last == kUnset) {
            captures.emplace_back(std::nullopt);
        } else {
            captures.emplace_back(std::u32string(input.substr(first, last - first)));
        }
    }
    return captures;
}

}  // namespace quorvane::urlpattern::detail
