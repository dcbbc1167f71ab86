// Shared pieces of the fuzz targets: the host's start of the library (socket
// layer and lock table), a reader that takes values off the front of an
// input, and the check that stops a run when a target's invariant breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace norv_fuzz {

// Starts the socket layer and creates the lock table, once per process.
void host_start();

// An invariant of the library that the input broke: report and abort, so
// that both libFuzzer and the corpus replay stop with the input at hand.
[[noreturn]] void check_failed(const char *file, int line, const char *condition);

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::norv_fuzz::check_failed(__FILE__, __LINE__, #condition);                             \
    } while (0)

// Takes values off the front of the input; past its end every value is 0
// and every byte run empty, so targets never read outside the input.
class input_reader {
public:
    input_reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    uint8_t byte()
    {
        if (at_ >= size_)
            return 0;
        return data_[at_++];
    }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | byte();
        return v;
    }
    // A value in [low, high].
    uint32_t in_range(uint32_t low, uint32_t high)
    {
        uint32_t span = high - low + 1;
        return span == 0 ? u32() : low + u32() % span;
    }
    // Up to count bytes.
    std::vector<uint8_t> take(size_t count)
    {
        size_t n = count < left() ? count : left();
        std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }
    std::vector<uint8_t> rest() { return take(left()); }
    // Bytes up to (not including) the next stop byte, which is consumed.
    std::string until(uint8_t stop)
    {
        std::string out;
        while (at_ < size_ && data_[at_] != stop)
            out.push_back(static_cast<char>(data_[at_++]));
        if (at_ < size_)
            ++at_;
        return out;
    }
    size_t left() const { return size_ - at_; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace norv_fuzz
