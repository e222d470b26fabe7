// The program a regular expression compiles to, run by the matcher in
// regex_engine.cpp: a Pike machine's instructions, whose threads advance
// through the input together, one code point at a time.
//
// A thread carries slots: the start and end of each capture group, then one
// register per repetition whose body can match empty, holding where the
// current iteration began (ECMAScript rejects an empty iteration once the
// minimum count is reached). Lookaheads are compiled into programs of their
// own, reversed, that tell for every input position whether the lookahead
// holds there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "code_point_set.hpp"
#include "expected.hpp"
#include "regex_syntax.hpp"

namespace quorvane::urlpattern::detail {

// Caps that keep a compiled program and its threads' memory bounded.
inline constexpr std::size_t kMaxProgramSize = 100'000;
inline constexpr std::size_t kMaxThreadSlots = std::size_t{1} << 22;  // instructions times slots

enum class Op : std::uint8_t {
    consume,        // one code point of class `a`, then the next instruction
    split,          // continue at `a`, and with lower priority at `b`
    jump,           // continue at `a`
    save,           // slot `a` := position
    clear,          // slots `a` up to `b` := unset
    loop_start,     // slot `a` := position
    loop_check,     // dies when slot `a` holds the position (an empty iteration)
    start,          // holds at position 0
    end,            // holds at the end of the input
    word_boundary,  // holds where exactly one side is a word code point; `b` = 1 negates
    lookahead,      // holds where lookahead `a` does; `b` = 1 negates
    match,
};

inline constexpr std::uint32_t kNoLoop = UINT32_MAX;

struct Instruction {
    Op op = Op::match;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    // The innermost iteration, of a repetition with a register, that the
    // instruction lies in (an index into Program::loops), or kNoLoop.
    std::uint32_t loop = kNoLoop;
};

// An iteration of a repetition whose body can match empty, with the
// iteration it lies in.
struct Loop {
    std::uint32_t slot = 0;  // the register
    std::uint32_t parent = kNoLoop;
    std::uint32_t depth = 1;
};

// A set of code points with a bitmap for ASCII.
class CharClass {
public:
    explicit CharClass(const CodePointSet& set);
    bool contains(char32_t c) const {
        if (c < 128) return (ascii_[c >> 6] >> (c & 63)) & 1;
        return set_.contains(c);
    }
    const CodePointSet& set() const { return set_; }

private:
    std::array<std::uint64_t, 2> ascii_{};
    CodePointSet set_;
};

// Two threads at one instruction and position have the same future when
// the same enclosing iterations began at that position (their registers
// hold it: an empty iteration would fail); otherwise the later one, which
// has the lower priority, must still be run. Those iterations are always
// the innermost ones, so a count tells them: the matcher keeps, per
// position, one mark per instruction and count (`visit_base` + count).
struct Program {
    std::vector<Instruction> code;
    std::vector<CharClass> classes;
    std::vector<Loop> loops;
    std::vector<std::size_t> visit_base;
    std::size_t visit_count = 0;
    std::size_t slot_count = 0;  // captures' slots, then registers
};

struct RegexProgram {
    Program main;
    // One per lookahead, in the order their tables are computed (inner
    // ones first); reversed and without slots.
    std::vector<Program> lookaheads;
    std::size_t capture_count = 0;
    bool ignore_case = false;
};

expected<RegexProgram, std::string> compile_program(const ParsedRegex& parsed);

}  // namespace quorvane::urlpattern::detail
