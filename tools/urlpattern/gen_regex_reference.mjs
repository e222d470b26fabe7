// Writes tests/urlpattern/data/regex_reference.json: what ECMAScript's RegExp
// (Node's, flags "v" and, for the case-insensitive rows, "i") answers for a
// table of patterns and inputs chosen to pin down the semantics the URL
// pattern engine must reproduce: capture priority, empty iterations,
// captures reset per iteration, lookaheads, Unicode sets, case folding.
//
// usage: node tools/urlpattern/gen_regex_reference.mjs [output]
// Each row: {pattern, ignoreCase, input, captures}: captures is null when
// there is no match from the start of the input, else the groups 1..n
// (null for a group that took no part).
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const output = process.argv[2] ?? join(here, "..", "..", "tests", "urlpattern", "data", "regex_reference.json");

// [pattern, inputs, ignoreCase]
const cases = [
  // priority between alternatives and greedy/lazy quantifiers
  ["^(a|ab)(c|bcd)(d*)$", ["abcd", "abcdd"]],
  ["^(a*)(a*)$", ["", "aaa"]],
  ["^(a*?)(a*)$", ["aaa"]],
  ["^(a+?)(a*?)$", ["aaa"]],
  ["^(?:(a)|b)*$", ["ab", "ba", "aab", ""]],
  ["^(?:(a)|(b))+$", ["ab", "ba", "abab"]],
  ["^(?:(a)|b){2}$", ["ab", "ba"]],
  ["^(?:(a)|b){1,3}$", ["aba", "bab"]],
  ["^(a|b)*?(b)$", ["aab", "b"]],
  ["^(.*)(.*)?$", ["foobar", ""]],
  ["^(a)(b)?$", ["a", "ab"]],
  ["^(a?)?$", ["", "a"]],
  ["^(a?)*$", ["", "a", "aa"]],
  ["^(a?){0,2}$", ["", "a", "aa"]],
  ["^(?:(a?)b?)*$", ["", "b", "ab", "abb"]],
  ["^(?:()|a)*$", ["", "a", "aa"]],
  ["^(?:a|())*$", ["", "a"]],
  ["^((a)|b)*$", ["ab", "abb"]],
  ["^(?:(x?)(y?))*$", ["", "x", "xy", "yx"]],
  ["^(?:(a*)*)*$", ["", "a", "aa"]],
  ["^((?:a?)*?)b$", ["ab", "b"]],
  ["^(a{2,3}?)(a*)$", ["aaaa"]],
  ["^(a{0,}?)(a{1,})$", ["aaa"]],
  ["^(?:a{2}){0,2}$", ["", "aa", "aaa", "aaaa"]],
  ["^(?<year>\\d{4})-(?<month>\\d{2})$", ["2024-05", "2024-5"]],
  // a later iteration reaching a state an earlier one is still in has the
  // higher priority
  ["^(?:([ab]*?)+?)$", ["aaaa"]],
  ["^(?:(b*?)*?)$", ["bbb"]],
  ["^(?:([ab][ab]|([ab]*?)*){2})$", ["aabaa"]],
  ["^(?:(([ab]*?b?){1,}(?!b{2}))+)$", ["bbaa"]],
  // the generated shapes of URL patterns
  ["^\\/([^\\/]+?)$", ["/foo", "/", "/a/b"]],
  ["^(?:\\/([^\\/]+?))?$", ["", "/", "/x"]],
  ["^((?:\\/(?:[^\\/]+?))*)$", ["/a/b/c", ""]],
  ["^(?:\\/((?:[^\\/]+?)(?:\\/(?:[^\\/]+?))*))?$", ["/a/b", ""]],
  ["^\\/(.*)\\/(.*)$", ["/a/b/c"]],
  ["^(?:\\/(.*))?\\/bar$", ["/bar", "/foo/bar"]],
  ["^(.*)\\.(.*)$", ["a.b.c"]],
  // lookaheads
  ["^(?=a)[a-z]$", ["a", "b"]],
  ["^(?!a)[a-z]$", ["a", "b"]],
  ["^(?:(?=.*b)a)+(.*)$", ["aab", "aa"]],
  ["^(?!.*\\/\\/)(.*)$", ["a/b", "a//b"]],
  ["^(?:a(?=b|$))+(.*)$", ["aab", "a"]],
  ["^(?=(?:a(?!c))+b)(.*)$", ["aab", "acb"]],
  ["^(\\w+)\\b(.*)$", ["ab cd", "ab"]],
  ["^\\B(.*)$", ["", " a", "a"]],
  // Unicode sets and escapes
  ["^[[a-z]--[aeiou]]+$", ["bcd", "bad"]],
  ["^[\\w&&[^\\d]]+$", ["ab_", "a1"]],
  ["^[\\p{ASCII}]$", []],
  ["^[^\\/]$", ["\u{1F600}", "/"]],
  ["^.$", ["\u{1F600}", "\n", "\u2028", "\r"]],
  ["^\\s\\S$", ["\u00A0a", "\uFEFF\u3000"]],
  ["^\\W\\D$", ["\u00E9x", "_1"]],
  ["^[\\q{}]$", []],
  ["^\\u{1F600}\\uD83D\\uDE00$", ["\u{1F600}\u{1F600}"]],
  ["^[\\-\\&\\!]+$", ["-&!"]],
  // case folding ("i")
  ["^\\/foo[a-c]$", ["/FOOB", "/fooC", "/foOd"], true],
  ["^k$", ["K", "k", "\u212A"], true],
  ["^s$", ["\u017F", "S"], true],
  ["^\\w+$", ["\u017F\u212A", "AbC"], true],
  ["^\\W$", ["\u017F", "\u212A", "-"], true],
  ["^[^k]$", ["K", "\u212A", "x"], true],
  ["^[^\\W]$", ["\u212A", "-"], true],
  ["^\\b\\u017F$", ["s", "\u017F"], true],
  ["^\u03c3+$", ["\u03a3\u03c2\u03c3"], true],
  ["^\u00df$", ["\u1E9E", "SS"], true],
  ["^[\u00e0-\u00ff]$", ["\u00C0", "\u0178", "\u00D7"], true],
  // (a bracketed operand: Node 20 does not subtract a bare character under
  // "i", against the standard)
  ["^[[a-z]--[k]]$", ["K", "\u212A", "L"], true],
  ["^[\\w--[k]]+$", ["JL", "\u212A"], true],
  ["^\u0130$", ["i", "\u0130", "I"], true],
  ["^\u0131$", ["i", "I", "\u0131"], true],
  ["^[\u13a0-\u13a2]$", ["\uAB70", "\u13A0"], true],
  ["^\u01c5$", ["\u01C4", "\u01C6"], true],
  ["^(A)(b)$", ["ab", "AB"], true],
  ["^.$", ["\u212A", "\u2028"], true],
  ["^[^]$", ["\u212A"], true],
  ["^[]$", ["a"], true],
  // refused at compile time by the engine: rows without inputs only check
  // that ECMAScript accepts them (the engine's refusals are tested apart)
  ["^(?<=a)b$", []],
  ["^(a)\\1$", []],
];

// Random patterns over "a" and "b" (a fixed seed, so the table is stable):
// groups, alternatives, every quantifier form, lookaheads.
let seed = 20240601;
const random = (n) => {
  seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
  return (seed >>> 16) % n;
};
const withoutCaptures = (p) => p.replace(/\((?!\?)/g, "(?:");
function atom(depth) {
  const r = random(depth > 1 ? 4 : 9);
  if (r < 3) return ["a", "b", "[ab]"][r];
  if (r === 3) return "";
  if (r < 6) return "(" + alternatives(depth + 1) + ")";
  if (r < 7) return "(?:" + alternatives(depth + 1) + ")";
  return (r < 8 ? "(?=" : "(?!") + withoutCaptures(alternatives(depth + 1)) + ")";
}
function quantified(depth) {
  const a = atom(depth);
  if (a === "" || a.startsWith("(?=") || a.startsWith("(?!")) return a;
  const q = ["", "", "*", "+", "?", "{2}", "{0,2}", "{1,}"][random(8)];
  return a + q + (q && random(3) === 0 ? "?" : "");
}
function sequence(depth) {
  let s = "";
  for (let n = 1 + random(3); n > 0; --n) s += quantified(depth);
  return s;
}
function alternatives(depth) {
  let s = sequence(depth);
  while (random(4) === 0) s += "|" + sequence(depth);
  return s;
}
for (let i = 0; i < 150; ++i) {
  const inputs = [];
  for (let k = 0; k < 4; ++k) {
    let s = "";
    for (let n = random(6); n > 0; --n) s += "ab"[random(2)];
    inputs.push(s);
  }
  cases.push(["^(?:" + alternatives(0) + ")$", inputs]);
}

const rows = [];
for (const [pattern, inputs, ignoreCase = false] of cases) {
  const regexp = new RegExp(pattern, ignoreCase ? "iv" : "v");
  for (const input of inputs) {
    const match = regexp.exec(input);
    rows.push({
      pattern,
      ignoreCase,
      input,
      captures: match && match.index === 0 ? match.slice(1).map((c) => (c === undefined ? null : c)) : null,
    });
  }
}
writeFileSync(output, JSON.stringify(rows, null, 1) + "\n");
console.log(`gen_regex_reference: ${rows.length} rows -> ${output}`);
