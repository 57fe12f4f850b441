/*
 * Splits UTF-8 text into words by matching the encoded bytes of Unicode white space directly,
 * without decoding code points. The splitter asks the matcher at each offset and skips as many
 * bytes as it reports.
 */
#include "text.hpp"

namespace pellacor::vault {

std::size_t white_space_at(std::string_view text, std::size_t i) {
    // Past the end this gives 0x100, which equals no byte, so a sequence cut short by the end of
    // the text matches nothing.
    auto byte = [&](std::size_t k) -> unsigned {
        return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0x100u;
    };
    unsigned b0 = byte(0);
    if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
    // U+0085, U+00A0
    if (b0 == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
    // U+1680
    if (b0 == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;
    if (b0 == 0xE2 && byte(1) == 0x80) {
        unsigned b2 = byte(2);
        // U+2000..U+200A, U+2028, U+2029, U+202F
        if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;
    }
    // U+205F
    if (b0 == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;
    // U+3000
    if (b0 == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;
    return 0;
}

// The words are views into `text`, so its storage must outlive them.
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0, start = 0;
    bool in_word = false;
    while (i < text.size()) {
        std::size_t ws = white_space_at(text, i);
        if (ws != 0) {
            if (in_word) words.push_back(text.substr(start, i - start));
            in_word = false;
            i += ws;
        } else {
            if (!in_word) start = i;
            in_word = true;
            ++i;
        }
    }
    if (in_word) words.push_back(text.substr(start));
    return words;
}

}  // namespace pellacor::vault
