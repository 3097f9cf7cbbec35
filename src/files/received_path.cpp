/*
 * Decides whether a path sent by the other device may be written, and under which name.
 * whole_path_problem runs relative_path_problem first, which scans the whole text for bad
 * characters before splitting it at '/' and handing each component to component_problem. The first
 * rule broken ends the check and its wording is the result; an empty optional means accepted.
 * Nothing here reads the disk: free_name asks its caller's `taken` about existing names.
 */
#include "files/received_path.h"

#include <array>
#include <cctype>

namespace kelu::files {

namespace {

// Decodes one UTF-8 sequence at `i`; false for anything that is not well-formed UTF-8.
bool next_code_point(std::string_view s, std::size_t& i, char32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    std::size_t n = 0;
    if (b < 0x80) {
        cp = b;
        n = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        cp = b & 0x1F;
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        cp = b & 0x0F;
        n = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
        cp = b & 0x07;
        n = 4;
    } else {
        return false;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
    // is refused.
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return false;
        // Six bits per continuation byte: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    // `i` moves only on success; a caller that goes on after false has to step forward itself.
    i += n;
    return true;
}

bool reserved_device_name(std::string_view component) {
    // The part before the first dot counts: "nul.txt" is NUL as well.
    std::string base(component.substr(0, component.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
    for (std::string_view r : kPlain)
        if (base == r) return true;
    // Exactly one digit from 1 to 9 matches: "com1.log" is refused, "COM10" passes.
    if (base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
        base[3] >= '1' && base[3] <= '9')
        return true;
    return false;
}

// The dot folders come before the trailing-dot rule, which would also catch them, so they get
// their own wording.
std::optional<std::string> component_problem(std::string_view c) {
    if (c.empty()) return "an empty folder name";
    if (c == "." || c == "..") return "a \"" + std::string(c) + "\" folder";
    if (reserved_device_name(c)) return "a reserved device name (" + std::string(c) + ")";
    if (c.back() == '.' || c.back() == ' ') return "a name that ends in a dot or a space";
    if (utf16_units(c) > kMaxComponentUnits) return "a name longer than Windows allows";
    return std::nullopt;
}

}  // namespace

std::size_t utf16_units(std::string_view utf8) {
    std::size_t units = 0;
    std::size_t i = 0;
    char32_t cp = 0;
    while (i < utf8.size()) {
        if (!next_code_point(utf8, i, cp)) {
            // A byte that does not decode counts as one unit, and the step keeps the loop moving.
            ++i;
            ++units;
            continue;
        }
        // Code points past U+FFFF take a surrogate pair: a four-byte emoji is 2 units, a two-byte
        // "é" is 1.
        units += cp >= 0x10000 ? 2 : 1;
    }
    return units;
}

std::optional<std::string> relative_path_problem(std::string_view path) {
    if (path.empty()) return "an empty name";
    if (path.front() == '/') return "an absolute path";
    std::size_t i = 0;
    char32_t cp = 0;
    while (i < path.size()) {
        if (!next_code_point(path, i, cp)) return "a name that is not valid text";
        if (cp < 0x20 || cp == 0x7F) return "a control character";
        if (cp == '\\') return "a backslash";
        if (cp == ':') return "a colon";
        if (cp == '<' || cp == '>' || cp == '"' || cp == '|' || cp == '?' || cp == '*')
            return "a character Windows does not allow in names";
    }
    std::size_t start = 0;
    while (true) {
        // The text after the last slash is a component too, so "a/" and "a//b" both yield an empty
        // one and are refused.
        const std::size_t slash = path.find('/', start);
        const std::string_view c = path.substr(start, slash == std::string_view::npos
                                                          ? std::string_view::npos
                                                          : slash - start);
        if (auto problem = component_problem(c)) return problem;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return std::nullopt;
}

std::optional<std::string> whole_path_problem(std::size_t folder_units, std::string_view relative) {
    if (auto problem = relative_path_problem(relative)) return problem;
    // The 1 is the separator: a folder of 200 units leaves room for 58.
    if (folder_units + 1 + utf16_units(relative) > kMaxWholePathUnits)
        return "a path longer than Windows allows";
    return std::nullopt;
}

std::optional<std::string> free_name(std::string_view name,
                                     const std::function<bool(const std::string&)>& taken) {
    std::string first(name);
    if (!taken(first)) return first;
    const std::size_t dot = name.rfind('.');
    // A leading dot (".profile") is part of the name, not an extension.
    const bool has_ext = dot != std::string_view::npos && dot > 0;
    // Split at the last dot: "a.tar.gz" becomes "a.tar (2).gz".
    const std::string_view stem = has_ext ? name.substr(0, dot) : name;
    const std::string_view ext = has_ext ? name.substr(dot) : std::string_view{};
    for (int n = 2; n <= 9999; ++n) {
        std::string candidate = std::string(stem) + " (" + std::to_string(n) + ")";
        candidate += ext;
        if (!taken(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace kelu::files
