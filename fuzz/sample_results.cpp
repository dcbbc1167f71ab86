// The filter of the fuzz targets' result record and its two checks: a
// decoded record encodes and decodes back to the same bytes, and a free pass
// leaves nothing allocated behind.
#include "sample_results.h"

#include <cstring>

#include "fuzz_support.h"
#include "xdr/xdr.h"

namespace norv_fuzz {
namespace {

uint32_t shape_bits = 0x1F;
int list_depth = 0;

// Names and labels are bounded, as a stub bounds every text it accepts: an
// unbounded string lets four bytes of input ask for four gigabytes.
norv_bool NORV_CALL xdr_name(xdr_stream *stream, void *object)
{
    return norv::xdr_string(stream, object, sample_name_max);
}

norv_bool NORV_CALL xdr_node(xdr_stream *stream, void *object);

// The list is followed to a fixed depth, as a stub guards its recursion.
norv_bool NORV_CALL xdr_node_pointer(xdr_stream *stream, void *object)
{
    if (list_depth >= sample_list_max && stream->direction != XD_FREE)
        return 0;
    ++list_depth;
    norv_bool ok = xdr_pointer(stream, object, sizeof(sample_node), xdr_node);
    --list_depth;
    return ok;
}

norv_bool NORV_CALL xdr_node(xdr_stream *stream, void *object)
{
    auto *node = static_cast<sample_node *>(object);
    return xdr_int(stream, &node->value) && xdr_name(stream, &node->label) &&
           xdr_node_pointer(stream, &node->next);
}

}  // namespace

void set_sample_shape(uint32_t shape) { shape_bits = shape & 0x1F; }

norv_bool NORV_CALL xdr_sample_results(xdr_stream *stream, void *object)
{
    auto *r = static_cast<sample_results *>(object);
    if ((shape_bits & 1) && !norv::xdr_string(stream, &r->text, sample_text_max))
        return 0;
    if ((shape_bits & 2) && !norv::xdr_bytes(stream, &r->blob, &r->blob_length, sample_blob_max))
        return 0;
    if ((shape_bits & 4) && !norv::xdr_array(stream, &r->numbers, &r->number_count,
                                             sample_numbers_max, sizeof(int32_t), xdr_int))
        return 0;
    if ((shape_bits & 8) && !norv::xdr_array(stream, &r->names, &r->name_count, sample_names_max,
                                             sizeof(char *), xdr_name))
        return 0;
    if ((shape_bits & 16)) {
        list_depth = 0;
        if (!xdr_node_pointer(stream, &r->list))
            return 0;
    }
    return xdr_vector(stream, r->fixed, 3, sizeof(int16_t), xdr_short) &&
           xdr_bool(stream, &r->flag) && xdr_u_char(stream, &r->ch);
}

namespace {

void check_bounds(const sample_results &r)
{
    if (shape_bits & 1) {
        FUZZ_CHECK(r.text != nullptr);
        FUZZ_CHECK(std::strlen(r.text) <= sample_text_max);
    }
    if (shape_bits & 2) {
        FUZZ_CHECK(r.blob_length <= sample_blob_max);
        FUZZ_CHECK((r.blob_length == 0) == (r.blob == nullptr));
    }
    if (shape_bits & 4) {
        FUZZ_CHECK(r.number_count <= sample_numbers_max);
        FUZZ_CHECK((r.number_count == 0) == (r.numbers == nullptr));
    }
    if (shape_bits & 8) {
        FUZZ_CHECK(r.name_count <= sample_names_max);
        for (uint32_t i = 0; i < r.name_count; ++i)
            FUZZ_CHECK(r.names[i] != nullptr);
    }
    int length = 0;
    for (const sample_node *n = r.list; n != nullptr; n = n->next) {
        FUZZ_CHECK(n->label != nullptr);
        FUZZ_CHECK(++length <= sample_list_max);
    }
    FUZZ_CHECK(r.flag == 0 || r.flag == 1);
}

std::vector<uint8_t> encode(const sample_results &r, size_t capacity, bool *ok)
{
    std::vector<uint8_t> buffer(capacity);
    xdr_stream stream{};
    norv::xdr_memory_create(&stream, buffer.data(), static_cast<uint32_t>(buffer.size()),
                            XD_ENCODE);
    *ok = xdr_sample_results(&stream, const_cast<sample_results *>(&r)) != 0;
    buffer.resize(stream.ops->get_position(&stream));
    return buffer;
}

}  // namespace

void check_round_trip(const sample_results &decoded, size_t consumed)
{
    check_bounds(decoded);
    bool ok = false;
    // Every decoded unit came from a unit of the input, so the encoding
    // cannot be longer than what the decode consumed.
    std::vector<uint8_t> first = encode(decoded, consumed, &ok);
    FUZZ_CHECK(ok);
    FUZZ_CHECK(first.size() % 4 == 0);

    sample_results again{};
    xdr_stream stream{};
    norv::xdr_memory_create(&stream, first.data(), static_cast<uint32_t>(first.size()), XD_DECODE);
    FUZZ_CHECK(xdr_sample_results(&stream, &again));
    FUZZ_CHECK(stream.remaining == 0);
    std::vector<uint8_t> second = encode(again, first.size(), &ok);
    FUZZ_CHECK(ok);
    FUZZ_CHECK(first == second);
    FUZZ_CHECK(xdr_free(xdr_sample_results, &again));
    check_released(again);
}

void check_released(const sample_results &r)
{
    FUZZ_CHECK(r.blob == nullptr);
    FUZZ_CHECK(r.numbers == nullptr);
    FUZZ_CHECK(r.names == nullptr);
    FUZZ_CHECK(r.list == nullptr);
    FUZZ_CHECK(r.text == nullptr);
}

}  // namespace norv_fuzz
