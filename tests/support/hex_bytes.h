// Byte strings written as hexadecimal text in the tests' wire vectors.
#pragma once

#include <string>
#include <vector>

namespace norv_test {

using bytes = std::vector<unsigned char>;

// "00000003 616263" -> the bytes; spaces are ignored.
inline bytes hex(const std::string &text)
{
    bytes out;
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace norv_test
