// Access to the enumerated fields of the RPC records as 32-bit words.
// Those fields hold whatever unit came off the wire (an accept_stat of 9, a
// flavour of 77), and C++ gives an enumeration value outside its declared
// range no defined meaning, so the message code never loads or stores such
// a field as its enumeration type.
#pragma once

#include <cstdint>
#include <cstring>

namespace norv {

template <class Enum>
int32_t enum_word(const Enum &field)
{
    static_assert(sizeof(Enum) == sizeof(int32_t));
    int32_t word;
    std::memcpy(&word, &field, sizeof word);
    return word;
}

template <class Enum>
void set_enum_word(Enum &field, int32_t word)
{
    static_assert(sizeof(Enum) == sizeof(int32_t));
    std::memcpy(&field, &word, sizeof word);
}

}  // namespace norv
