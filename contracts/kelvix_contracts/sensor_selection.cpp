/*
 * Matches chip and label patterns against sensors and explains the patterns that match nothing. A
 * pattern is split at its first colon, each half goes through a small recursive wildcard matcher,
 * and the results for the two lists decide whether an entry is left out. Temperatures, fans and
 * voltages take the same path, because only their chip, label and channel are looked at. No state
 * is kept between calls, so the functions can be called in any order.
 */
#include "kelvix_contracts/sensor_selection.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace kelvix::providers {
namespace {

// "[:digit:]" and its kind inside a bracket expression, in the C locale.
bool in_class(const std::string& name, char c)
{
    // The ctype functions accept only EOF or values an unsigned char can hold, so a negative char
    // must be converted first.
    const int u = static_cast<unsigned char>(c);
    if (name == "alpha")
        return std::isalpha(u) != 0;
    if (name == "digit")
        return std::isdigit(u) != 0;
    if (name == "alnum")
        return std::isalnum(u) != 0;
    if (name == "upper")
        return std::isupper(u) != 0;
    if (name == "lower")
        return std::islower(u) != 0;
    if (name == "space")
        return std::isspace(u) != 0;
    if (name == "blank")
        return u == ' ' || u == '\t';
    if (name == "punct")
        return std::ispunct(u) != 0;
    if (name == "xdigit")
        return std::isxdigit(u) != 0;
    // An unknown class name contains no character, but the bracket around it stays valid.
    return false;
}

// A bracket expression starting at pattern[at] (the '['): whether `c` is in
// it, and where it ends. No closing ']' makes the '[' an ordinary character,
// as fnmatch takes it.
bool bracket_match(const std::string& pattern, std::size_t at, char c, std::size_t& end, bool& matched)
{
    std::size_t i = at + 1;
    const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    i += negated ? 1 : 0;
    bool in = false;
    // `first` lets a ']' directly after '[' or the negation be a member: "[]a]" matches ']' or
    // 'a'.
    for (bool first = true; i < pattern.size() && (first || pattern[i] != ']'); first = false) {
        if (pattern.compare(i, 2, "[:") == 0) {
            if (const auto close = pattern.find(":]", i + 2); close != std::string::npos) {
                in = in || in_class(pattern.substr(i + 2, close - i - 2), c);
                // Continues behind the class: in "[[:digit:]x]" `close` is 8, so i becomes 10, at
                // the 'x'. Without a ":]" the '[' is taken as a plain member below.
                i = close + 2;
                continue;
            }
        }
        char low = pattern[i];
        if (low == '\\' && i + 1 < pattern.size()) {
            low = pattern[++i];
        }
        char high = low;
        // A '-' just before the closing ']' makes no range, so "[a-]" matches 'a' or '-'.
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            high = pattern[i + 2];
            if (high == '\\' && i + 3 < pattern.size()) {
                // Steps over the backslash so that the quoted character is the upper end: in
                // "[a-\z]" i goes from 1 to 2 and pattern[4], 'z', is read; the steps below then
                // leave i at 5, the ']'.
                high = pattern[++i + 2];
            }
            i += 2;
        }
        // Compared as unsigned, so bytes above 127 sort after ASCII whatever the sign of char. A
        // range whose ends are reversed holds nothing.
        const auto u = static_cast<unsigned char>(c);
        in = in || (u >= static_cast<unsigned char>(low) && u <= static_cast<unsigned char>(high));
        ++i;
    }
    // `end` and `matched` are left untouched here; the caller may use them only after a true
    // result.
    if (i >= pattern.size()) {
        return false; // no ']'
    }
    end = i + 1;
    matched = in != negated;
    return true;
}

// Matches the pattern from p against the text from t. Ordinary elements consume one character each
// in the loop; a star hands the rest of the pattern to a recursive call.
bool match_from(const std::string& pattern, std::size_t p, const std::string& text, std::size_t t)
{
    while (p < pattern.size()) {
        const char c = pattern[p];
        if (c == '*') {
            while (p < pattern.size() && pattern[p] == '*') {
                ++p;
            }
            if (p == pattern.size()) {
                return true;
            }
            // Tries each length for the star, the empty one and the whole remainder included. For
            // "AUX*3" and "AUXTIN3" it starts at 3 and succeeds at 6, where '3' ends both.
            for (std::size_t from = t; from <= text.size(); ++from) {
                if (match_from(pattern, p, text, from)) {
                    return true;
                }
            }
            return false;
        }
        // Whatever is not a star needs a character, so this must come before the reads of text[t]
        // below.
        if (t == text.size()) {
            return false;
        }
        std::size_t end = 0;
        bool in_bracket = false;
        if (c == '?') {
            ++p;
        } else if (c == '[' && bracket_match(pattern, p, text[t], end, in_bracket)) {
            if (!in_bracket) {
                return false;
            }
            p = end;
        } else {
            // A '[' without its ']' is itself; a backslash quotes what
            // follows, and one that ends the pattern matches nothing.
            if (c == '\\' && ++p == pattern.size()) {
                return false;
            }
            if (pattern[p] != text[t]) {
                return false;
            }
            ++p;
        }
        ++t;
    }
    // The match covers the whole text: "core" does not match "coretemp".
    return t == text.size();
}

// The entry's type picks the matches_pattern overload. An empty list matches nothing.
template <class Entry>
bool any_match(const std::vector<std::string>& patterns, const Entry& sensor)
{
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return matches_pattern(pattern, sensor); });
}

// Works byte by byte; used only for the hint about case, never to decide a match.
std::string lower(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// "a, b, c and 4 more": a list the user reads at a glance.
std::string brief_list(const std::vector<std::string>& names)
{
    // Ten names give the first eight and " and 2 more".
    constexpr std::size_t shown = 8;
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < shown; ++i) {
        text += (i == 0 ? "" : ", ") + names[i];
    }
    if (names.size() > shown) {
        text += " and " + std::to_string(names.size() - shown) + " more";
    }
    return text.empty() ? "none" : text;
}

// What the machine has that the pattern could have meant: the labels of the
// chips its chip part matches, or else every chip.
std::string what_is_there(const std::string& pattern, const std::vector<described_sensor>& sensors)
{
    // Without a colon, find gives npos and substr keeps the whole pattern.
    const std::string chip_part = pattern.substr(0, pattern.find(':'));
    std::vector<std::string> chips;
    std::vector<std::string> labels;
    std::string same_but_case;
    for (const described_sensor& sensor : sensors) {
        if (std::find(chips.begin(), chips.end(), sensor.chip) == chips.end()) {
            chips.push_back(sensor.chip);
            // Tested once per distinct chip; the first that matches with case ignored is kept for
            // the hint.
            if (same_but_case.empty() && wildcard_match(lower(chip_part), lower(sensor.chip))) {
                same_but_case = sensor.chip;
            }
        }
        if (wildcard_match(chip_part, sensor.chip)) {
            const std::string name = sensor.chip + ":" + (sensor.label.empty() ? sensor.channel : sensor.label);
            if (std::find(labels.begin(), labels.end(), name) == labels.end()) {
                labels.push_back(name);
            }
        }
    }
    // Any label here means the chip part matched, so the label part is what failed. Otherwise no
    // chip matched as written, and the chips are listed instead.
    if (!labels.empty()) {
        return "its chip's sensors: " + brief_list(labels);
    }
    std::sort(chips.begin(), chips.end());
    return "chips here: " + brief_list(chips) +
           (same_but_case.empty() ? "" : " (names are case-sensitive: " + same_but_case + ")");
}

} // namespace

bool wildcard_match(const std::string& pattern, const std::string& text)
{
    return match_from(pattern, 0, text, 0);
}

namespace {

// Both halves must match. Colons after the first belong to the label part, and the channel stands
// in only when the label is empty: an entry that has a label cannot be picked by its channel.
bool matches_name(const std::string& pattern, const std::string& chip, const std::string& label,
                  const std::string& channel)
{
    const auto colon = pattern.find(':');
    if (!wildcard_match(pattern.substr(0, colon), chip)) {
        return false;
    }
    if (colon == std::string::npos) {
        return true;
    }
    return wildcard_match(pattern.substr(colon + 1), label.empty() ? channel : label);
}

// Skip wins over only: an entry that matches both lists is left out. An empty `only` restricts
// nothing.
template <class Entry>
bool left_out(const sensor_patterns& patterns, const Entry& entry)
{
    return (!patterns.only.empty() && !any_match(patterns.only, entry)) || any_match(patterns.skip, entry);
}

} // namespace

bool matches_pattern(const std::string& pattern, const described_sensor& sensor)
{
    return matches_name(pattern, sensor.chip, sensor.label, sensor.channel);
}

bool matches_pattern(const std::string& pattern, const described_reading& reading)
{
    return matches_name(pattern, reading.chip, reading.label, reading.channel);
}

bool left_out_by(const sensor_patterns& patterns, const described_sensor& sensor)
{
    return left_out(patterns, sensor);
}

bool left_out_by(const sensor_patterns& patterns, const described_reading& reading)
{
    return left_out(patterns, reading);
}

std::vector<std::string> unmatched_patterns(const sensor_patterns& patterns,
                                            const std::vector<described_sensor>& temperatures,
                                            const std::vector<described_reading>& readings)
{
    // One list of names to match and to tell what the machine has.
    std::vector<described_sensor> sensors = temperatures;
    // Readings become sensors with just the three fields that matching uses, so a pattern that
    // names only a fan counts as matched.
    for (const described_reading& reading : readings) {
        described_sensor named;
        named.chip = reading.chip;
        named.label = reading.label;
        named.channel = reading.channel;
        sensors.push_back(std::move(named));
    }
    std::vector<std::string> errors;
    const auto check = [&](const char* option, const std::vector<std::string>& list) {
        for (const std::string& pattern : list) {
            // Each pattern is tested against all entries, not those the other patterns leave:
            // skipping something that --only already drops is no error.
            const bool matched = std::any_of(sensors.begin(), sensors.end(),
                                             [&](const described_sensor& s) { return matches_pattern(pattern, s); });
            if (!matched) {
                errors.push_back(std::string(option) + " '" + pattern + "' matches no sensor of this machine; " +
                                 what_is_there(pattern, sensors));
            }
        }
    };
    // Messages come in list order, --only before --skip.
    check("--only", patterns.only);
    check("--skip", patterns.skip);
    return errors;
}

} // namespace kelvix::providers
