/*
 * Matches a whole text against a small regular-expression dialect that works on bytes. `parse`
 * turns the pattern into a flat list of items, each a set of accepted bytes with a repeat range,
 * and `matchFrom` walks that list over the text with backtracking. Malformed or unsupported syntax
 * throws std::invalid_argument from `refuse` before matching starts, so a mistyped pattern is not
 * mistaken for a text that differs.
 */
#include "Support/TextPattern.hpp"

#include <bitset>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvenkast::test {
namespace {

// One atom with its quantifier. Without a quantifier the range stays 1 to 1; an unbounded one has
// the largest size_t as its maximum.
struct Item {
    std::bitset<256> bytes;
    std::size_t minimum = 1;
    std::size_t maximum = 1;
};

[[noreturn]] void refuse(std::string_view pattern, const char* why) {
    throw std::invalid_argument("matchesPattern: " + std::string(why) + " in \"" + std::string(pattern) + "\"");
}

// Where char is signed, a byte from 0x80 up would be negative and turn into a huge bitset index;
// the cast keeps it within 0 to 255.
unsigned char byteAt(std::string_view text, std::size_t index) { return static_cast<unsigned char>(text[index]); }

std::bitset<256> digits() {
    std::bitset<256> set;
    for (unsigned char c = '0'; c <= '9'; ++c) set.set(c);
    return set;
}

// "[…]" starting at `at` (the '['); leaves `at` after the ']'.
std::bitset<256> parseSet(std::string_view pattern, std::size_t& at) {
    ++at;
    bool negated = false;
    if (at < pattern.size() && pattern[at] == '^') {
        negated = true;
        ++at;
    }
    std::bitset<256> set;
    bool empty = true;
    while (at < pattern.size() && pattern[at] != ']') {
        if (pattern[at] == '\\') {
            // Inside a set, `\d` adds the ten digits; any other escaped byte falls through and
            // stands for itself, so `\]` does not close the set.
            if (++at >= pattern.size()) refuse(pattern, "a lone backslash");
            if (pattern[at] == 'd') {
                set |= digits();
                ++at;
                empty = false;
                continue;
            }
        }
        const unsigned char first = byteAt(pattern, at++);
        unsigned char last = first;
        // A '-' right before the ']' is no range but a literal: "[a-]" accepts 'a' and '-'.
        if (at + 1 < pattern.size() && pattern[at] == '-' && pattern[at + 1] != ']') {
            last = byteAt(pattern, at + 1);
            at += 2;
            if (last < first) refuse(pattern, "a reversed range");
        }
        // The counter is wider than a byte so that a range ending at 255 can finish; an unsigned
        // char would wrap to 0 and loop forever.
        for (unsigned value = first; value <= last; ++value) set.set(value);
        empty = false;
    }
    if (at >= pattern.size()) refuse(pattern, "an unclosed set");
    if (empty) refuse(pattern, "an empty set");
    ++at;
    // The complement covers all 256 byte values, so a negated set also accepts line ends and the
    // bytes of non-ASCII characters.
    return negated ? ~set : set;
}

std::size_t parseCount(std::string_view pattern, std::size_t& at) {
    std::size_t value = 0;
    bool any = false;
    while (at < pattern.size() && pattern[at] >= '0' && pattern[at] <= '9') {
        value = value * 10 + static_cast<std::size_t>(pattern[at++] - '0');
        any = true;
        // Checked after each digit, which stops a long number well before it could overflow;
        // 100000 itself is still accepted.
        if (value > 100000) refuse(pattern, "a count too large");
    }
    if (!any) refuse(pattern, "a count without digits");
    return value;
}

std::vector<Item> parse(std::string_view pattern) {
    std::vector<Item> items;
    std::size_t at = 0;
    while (at < pattern.size()) {
        Item item;
        const char c = pattern[at];
        if (c == '[') {
            item.bytes = parseSet(pattern, at);
        } else if (c == '\\') {
            if (++at >= pattern.size()) refuse(pattern, "a lone backslash");
            if (pattern[at] == 'd') {
                item.bytes = digits();
            } else {
                item.bytes.set(byteAt(pattern, at));
            }
            ++at;
        } else if (c == '.') {
            // Any byte, line ends included. A character that UTF-8 writes in two bytes needs two
            // dots.
            item.bytes.set();
            ++at;
        } else if (c == '{' || c == '}' || c == '+' || c == '*' || c == '?' || c == ']' || c == '(' || c == ')' ||
                   c == '|' || c == '^' || c == '$') {
            // A second quantifier also ends here: in "a+?" the '+' belongs to 'a', and the '?' is
            // then read as the start of a new item.
            refuse(pattern, "a special character without an atom or escape");
        } else {
            item.bytes.set(byteAt(pattern, at));
            ++at;
        }

        if (at < pattern.size()) {
            const char q = pattern[at];
            if (q == '+' || q == '*' || q == '?') {
                item.minimum = q == '+' ? 1 : 0;
                item.maximum = q == '?' ? 1 : std::numeric_limits<std::size_t>::max();
                ++at;
            } else if (q == '{') {
                ++at;
                // "{3}" means exactly 3 and "{2,4}" means 2 to 4. Both numbers are needed once
                // there is a comma, so "{2,}" is refused by `parseCount`.
                item.minimum = parseCount(pattern, at);
                item.maximum = item.minimum;
                if (at < pattern.size() && pattern[at] == ',') {
                    ++at;
                    item.maximum = parseCount(pattern, at);
                }
                if (at >= pattern.size() || pattern[at] != '}') refuse(pattern, "an unclosed count");
                if (item.maximum < item.minimum) refuse(pattern, "a count range in reverse");
                ++at;
            }
        }
        items.push_back(item);
    }
    return items;
}

// Backtracking over the items: each takes as many bytes as it can, then
// gives them back one at a time until the rest matches.
bool matchFrom(const std::vector<Item>& items, std::size_t item, std::string_view text, std::size_t position) {
    // The items being used up is not enough; the text must be too, so the pattern "ab" does not
    // match "abc".
    if (item == items.size()) return position == text.size();
    const Item& current = items[item];
    std::size_t taken = 0;
    while (taken < current.maximum && position + taken < text.size() && current.bytes.test(byteAt(text, position + taken))) {
        ++taken;
    }
    // The test compares before the decrement, so `count` runs from `taken` down to `minimum` and
    // is not used after wrapping below 0. With fewer bytes taken than the minimum the body never
    // runs. For "[a-z]+b" on "aab" the first item takes 3 bytes, the rest fails, and with 2 the
    // 'b' matches.
    for (std::size_t count = taken + 1; count-- > current.minimum;) {
        if (matchFrom(items, item + 1, text, position + count)) return true;
    }
    return false;
}

}  // namespace

bool matchesPattern(std::string_view text, std::string_view pattern) {
    return matchFrom(parse(pattern), 0, text, 0);
}

}  // namespace orvenkast::test
