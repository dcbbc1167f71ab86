// Record-marking (RFC 5531 section 11) on the receiving side of a server
// connection: four-byte marks, the top bit ending the record.
#include "svc/record_reader.h"

#include <algorithm>
#include <cstring>

namespace norv::svc {

void record_reader::add(const uint8_t *data, size_t count)
{
    if (pending_pos_ == pending_.size()) {
        pending_.clear();
        pending_pos_ = 0;
    }
    pending_.insert(pending_.end(), data, data + count);
}

record_reader::result record_reader::next(uint32_t max_record)
{
    while (pending_pos_ < pending_.size()) {
        started_ = true;
        if (!in_fragment_) {
            while (mark_bytes_ < 4 && pending_pos_ < pending_.size())
                mark_[mark_bytes_++] = pending_[pending_pos_++];
            if (mark_bytes_ < 4)
                return need_more;
            uint32_t mark = (uint32_t{mark_[0]} << 24) | (uint32_t{mark_[1]} << 16) |
                            (uint32_t{mark_[2]} << 8) | mark_[3];
            mark_bytes_ = 0;
            last_fragment_ = (mark & 0x80000000u) != 0;
            fragment_left_ = mark & 0x7FFFFFFFu;
            if (fragment_left_ > max_record || record_.size() > max_record - fragment_left_)
                return too_large;
            in_fragment_ = true;
        }
        size_t take = std::min<size_t>(fragment_left_, pending_.size() - pending_pos_);
        record_.insert(record_.end(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_pos_),
                       pending_.begin() + static_cast<std::ptrdiff_t>(pending_pos_ + take));
        pending_pos_ += take;
        fragment_left_ -= static_cast<uint32_t>(take);
        if (fragment_left_ == 0) {
            in_fragment_ = false;
            if (last_fragment_)
                return complete;
        }
    }
    // A record whose last fragment ended exactly with the mark is complete too.
    if (in_fragment_ && fragment_left_ == 0 && last_fragment_) {
        in_fragment_ = false;
        return complete;
    }
    return need_more;
}

void record_reader::clear_record()
{
    record_.clear();
    started_ = false;
    last_fragment_ = false;
    if (pending_pos_ == pending_.size()) {
        pending_.clear();
        pending_pos_ = 0;
        // A burst of a large record leaves a large area behind; keep a small one.
        if (pending_.capacity() > 65536)
            std::vector<uint8_t>().swap(pending_);
    }
    if (record_.capacity() > 65536)
        std::vector<uint8_t>().swap(record_);
}

}  // namespace norv::svc
