// Reassembly of record-marked requests from the bytes of a stream
// connection. Memory grows with the bytes that actually arrived, never with
// what a record mark claims, and a record over the bound is refused as soon
// as its marks say so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norv::svc {

class record_reader {
public:
    enum result { need_more, complete, too_large };

    // Takes the received bytes into the pending area.
    void add(const uint8_t *data, size_t count);
    // Parses pending bytes into the current record; complete when a whole
    // record is in record(), too_large when its marks pass max_record.
    result next(uint32_t max_record);
    // Forgets the completed record; the next one starts empty.
    void clear_record();
    const std::vector<uint8_t> &record() const { return record_; }
    // Whether a record has started and not yet ended.
    bool in_record() const { return started_; }
    bool has_pending() const { return pending_pos_ < pending_.size(); }

private:
    std::vector<uint8_t> pending_;  // received, not yet parsed
    size_t pending_pos_ = 0;
    std::vector<uint8_t> record_;
    uint8_t mark_[4] = {};
    uint32_t mark_bytes_ = 0;  // of the current fragment's mark
    uint32_t fragment_left_ = 0;
    bool in_fragment_ = false;
    bool last_fragment_ = false;
    bool started_ = false;
};

}  // namespace norv::svc
