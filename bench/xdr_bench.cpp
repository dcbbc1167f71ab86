// Benchmarks of the memory stream and filters: a 20-byte call header of five
// units, 1,000 integers through xdr_vector and a 4 KiB opaque, each encoded
// and decoded, each beside a baseline loop of memcpy and byte swaps. Where
// norvgen builds, also the filters it generates for a struct of 16 integers
// and for NFS's attribute record fattr3, beside a hand-written loop of byte
// swaps and beside the same fields through the per-field filters.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "frame/alloc.h"
#include "xdr/byte_order.h"
#include "xdr/xdr.h"

#if defined(NORV_BENCH_GENERATED)
#include "nfs3.h"
#include "norv_kit.h"
#include "xdr_bench.h"
#endif

namespace {

// Times the XDR filters moving data between host-order memory and big-endian wire bytes, and pairs
// them with plain loops that move the same bytes with no stream at all. A filter benchmark
// prepares its values and wire buffer once, then in every timed pass builds a memory stream over
// that buffer and runs the filters through it, so stream creation is part of its figure. The
// generated-filter cases share one template that does this for whichever filter and direction it
// is given. Buffers are local to each benchmark, so one can be run alone or in another order.
constexpr uint32_t header_units = 5;
// At 4 bytes a unit the integer benchmarks move 1000 * 4 = 4000 bytes per pass, and their wire
// buffers hold exactly that.
constexpr uint32_t vector_count = 1000;
// A multiple of 4, so XDR adds no padding and the wire form is exactly 4096 bytes, the size of the
// buffers.
constexpr uint32_t opaque_size = 4096;

// The fields stand in wire order and are held in host byte order. The filter chains and the
// baselines name them one by one, so a new field must be added to each of them and to
// header_units.
struct call_header {
    uint32_t xid, type, rpc_version, program, version;
};

// Chains five single-unit filters with &&, so a failure ends the chain early and leaves the later
// units unwritten. The buffer is exactly 20 bytes, which the fifth filter fills to the end.
void header_encode_filters(benchmark::State &state)
{
    alignas(8) unsigned char buffer[header_units * 4];
    // The values of an NFS version 3 call: RPC version 2, program 100003, program version 3.
    call_header header{0x12345678, 0, 2, 100003, 3};
    for (auto _ : state) {
        xdr_stream stream;
        // Made anew in each pass so that writing starts at offset 0. A stream kept from the pass
        // before would already stand at the end of its 20 bytes.
        norv::xdr_memory_create(&stream, buffer, sizeof buffer, XD_ENCODE);
        bool ok = norv::xdr_unsigned32(&stream, &header.xid) &&
                  norv::xdr_unsigned32(&stream, &header.type) &&
                  norv::xdr_unsigned32(&stream, &header.rpc_version) &&
                  norv::xdr_unsigned32(&stream, &header.program) &&
                  norv::xdr_unsigned32(&stream, &header.version);
        benchmark::DoNotOptimize(ok);
        // Makes the compiler treat memory as read here, so the stores into the buffer can't be
        // dropped as dead.
        benchmark::ClobberMemory();
    }
    // Set after the loop, when iterations() is the final count; at 20 bytes a pass the library
    // turns it into a byte rate.
    state.SetBytesProcessed(state.iterations() * sizeof buffer);
}
BENCHMARK(header_encode_filters);

// Does the same five stores without a stream, a bounds check or a result to test, so the gap to
// header_encode_filters is the cost of those.
void header_encode_baseline(benchmark::State &state)
{
    alignas(8) unsigned char buffer[header_units * 4];
    call_header header{0x12345678, 0, 2, 100003, 3};
    for (auto _ : state) {
        // Hides the header's known constants. Without this the compiler could swap the bytes while
        // compiling and leave only constant stores to time.
        benchmark::DoNotOptimize(header);
        // Lets the buffer's address escape, which is what makes the ClobberMemory below apply to
        // it.
        benchmark::DoNotOptimize(buffer);
        uint32_t units[header_units] = {header.xid, header.type, header.rpc_version, header.program,
                                        header.version};
        for (uint32_t i = 0; i < header_units; ++i)
            norv::store_big32(buffer + 4 * i, units[i]);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * sizeof buffer);
}
BENCHMARK(header_encode_baseline);

void header_decode_filters(benchmark::State &state)
{
    // Decodes to xid 0x12345678 and type 1; the twelve bytes not listed are zero, so the other
    // three fields become 0.
    alignas(8) unsigned char buffer[header_units * 4] = {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 1};
    call_header header{};
    for (auto _ : state) {
        xdr_stream stream;
        norv::xdr_memory_create(&stream, buffer, sizeof buffer, XD_DECODE);
        bool ok = norv::xdr_unsigned32(&stream, &header.xid) &&
                  norv::xdr_unsigned32(&stream, &header.type) &&
                  norv::xdr_unsigned32(&stream, &header.rpc_version) &&
                  norv::xdr_unsigned32(&stream, &header.program) &&
                  norv::xdr_unsigned32(&stream, &header.version);
        benchmark::DoNotOptimize(ok);
        // Counts the decoded fields as used; nothing else reads them, so the loads could otherwise
        // be removed.
        benchmark::DoNotOptimize(header);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * sizeof buffer);
}
BENCHMARK(header_decode_filters);

void header_decode_baseline(benchmark::State &state)
{
    alignas(8) unsigned char buffer[header_units * 4] = {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 1};
    call_header header{};
    for (auto _ : state) {
        // Makes the wire bytes unknown again in every pass, so the loads can't be folded to
        // constants or moved out of the loop.
        benchmark::DoNotOptimize(buffer);
        header.xid = norv::load_big32(buffer);
        header.type = norv::load_big32(buffer + 4);
        header.rpc_version = norv::load_big32(buffer + 8);
        header.program = norv::load_big32(buffer + 12);
        header.version = norv::load_big32(buffer + 16);
        benchmark::DoNotOptimize(header);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * sizeof buffer);
}
BENCHMARK(header_decode_baseline);

// Builds the same spread of positive and negative values on each call by letting the unsigned
// product wrap at 2^32: element 0 is 0, element 1 is 2654435761, which reads as -1640531535, and
// element 2 wraps to 1013904226.
std::vector<int32_t> sample_integers()
{
    std::vector<int32_t> values(vector_count);
    for (uint32_t i = 0; i < vector_count; ++i)
        values[i] = static_cast<int32_t>(i * 2654435761u);
    return values;
}

void vector_encode_filters(benchmark::State &state)
{
    std::vector<int32_t> values = sample_integers();
    // A vector of int32_t rather than of bytes, so that each wire unit is 4-byte aligned and the
    // baseline can index it by element.
    std::vector<int32_t> wire(vector_count);
    for (auto _ : state) {
        xdr_stream stream;
        norv::xdr_memory_create(&stream, wire.data(), vector_count * 4, XD_ENCODE);
        // xdr_vector writes the elements alone, with no count before them, so the 4000 bytes are
        // enough. It is handed xdr_int as the element filter and sizeof(int32_t) as the step
        // between elements.
        bool ok = xdr_vector(&stream, values.data(), vector_count, sizeof(int32_t), xdr_int);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * vector_count * 4);
}
BENCHMARK(vector_encode_filters);

void vector_encode_baseline(benchmark::State &state)
{
    std::vector<int32_t> values = sample_integers();
    std::vector<int32_t> wire(vector_count);
    for (auto _ : state) {
        benchmark::DoNotOptimize(values.data());
        benchmark::DoNotOptimize(wire.data());
        for (uint32_t i = 0; i < vector_count; ++i)
            norv::store_big32(&wire[i], static_cast<uint32_t>(values[i]));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * vector_count * 4);
}
BENCHMARK(vector_encode_baseline);

void vector_decode_filters(benchmark::State &state)
{
    // The sample values serve directly as wire bytes, without being encoded first. Any 4-byte
    // pattern is a valid XDR integer, so decoding can't reject them; on a little-endian machine
    // the results are the samples with their bytes reversed.
    std::vector<int32_t> wire = sample_integers();
    std::vector<int32_t> values(vector_count);
    for (auto _ : state) {
        xdr_stream stream;
        norv::xdr_memory_create(&stream, wire.data(), vector_count * 4, XD_DECODE);
        bool ok = xdr_vector(&stream, values.data(), vector_count, sizeof(int32_t), xdr_int);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * vector_count * 4);
}
BENCHMARK(vector_decode_filters);

void vector_decode_baseline(benchmark::State &state)
{
    std::vector<int32_t> wire = sample_integers();
    std::vector<int32_t> values(vector_count);
    for (auto _ : state) {
        benchmark::DoNotOptimize(wire.data());
        benchmark::DoNotOptimize(values.data());
        // One load and swap per element; the compiler is free to vectorise this loop, so the
        // baseline can be well ahead of one unit at a time.
        for (uint32_t i = 0; i < vector_count; ++i)
            values[i] = static_cast<int32_t>(norv::load_big32(&wire[i]));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * vector_count * 4);
}
BENCHMARK(vector_decode_baseline);

void opaque_encode_filters(benchmark::State &state)
{
    std::vector<unsigned char> data(opaque_size, 0x5A), wire(opaque_size);
    for (auto _ : state) {
        xdr_stream stream;
        norv::xdr_memory_create(&stream, wire.data(), opaque_size, XD_ENCODE);
        // The fixed form puts no length word on the wire, so data and wire have the same size.
        bool ok = norv::xdr_fixed_opaque(&stream, data.data(), opaque_size);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * opaque_size);
}
BENCHMARK(opaque_encode_filters);

void opaque_decode_filters(benchmark::State &state)
{
    std::vector<unsigned char> wire(opaque_size, 0x5A), data(opaque_size);
    for (auto _ : state) {
        xdr_stream stream;
        norv::xdr_memory_create(&stream, wire.data(), opaque_size, XD_DECODE);
        bool ok = norv::xdr_fixed_opaque(&stream, data.data(), opaque_size);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * opaque_size);
}
BENCHMARK(opaque_decode_filters);

// Opaque data needs no swap: the baseline for both directions is one copy,
// through the C library's memcpy as the stream's copy is (a size known at
// compile time would let the compiler inline a slower string move).
void opaque_baseline(benchmark::State &state)
{
    std::vector<unsigned char> from(opaque_size, 0x5A), to(opaque_size);
    size_t size = opaque_size;
    for (auto _ : state) {
        benchmark::DoNotOptimize(from.data());
        benchmark::DoNotOptimize(to.data());
        // Repeated in each pass so that the compiler can't carry the constant 4096 through to
        // memcpy.
        benchmark::DoNotOptimize(size);
        std::memcpy(to.data(), from.data(), size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * opaque_size);
}
BENCHMARK(opaque_baseline);

// The memory stream and filters must take no heap memory on any of these
// paths; the allocator's counter shows it.
void memory_stream_allocations(benchmark::State &state)
{
    std::vector<int32_t> values = sample_integers();
    std::vector<int32_t> wire(vector_count);
    // Read after both vectors exist and just before the loop, so the difference covers only the
    // passes themselves.
    uint64_t before = norv::mem_allocation_count();
    for (auto _ : state) {
        xdr_stream stream;
        norv::xdr_memory_create(&stream, wire.data(), vector_count * 4, XD_ENCODE);
        xdr_vector(&stream, values.data(), vector_count, sizeof(int32_t), xdr_int);
        // Turns the same stream round instead of making a second one, which also covers the change
        // of direction and the repositioning.
        stream.direction = XD_DECODE;
        // After encoding the stream stands at 4000 of 4000 bytes, so decoding needs it back at 0.
        // The decoded values are those just encoded, so every pass starts from the same input.
        stream.ops->set_position(&stream, 0);
        xdr_vector(&stream, values.data(), vector_count, sizeof(int32_t), xdr_int);
    }
    // A total over the whole run, not a figure per pass: a single allocation in each pass would
    // show as 1000.
    state.counters["allocations"] = static_cast<double>(norv::mem_allocation_count() - before);
}
// A fixed count makes the total comparable between runs, where the library would otherwise choose
// the number of passes by time.
BENCHMARK(memory_stream_allocations)->Iterations(1000);

}  // namespace

#if defined(NORV_BENCH_GENERATED)
namespace {

// ---- Generated filters ----------------------------------------------------------
// Each type three ways: the generated filter, a hand-written loop of byte
// swaps over the same fields (the baseline), and the fields one by one
// through the exported and kit filters, as code written without the
// generator would move them. generated / baseline is the figure to watch.

constexpr uint32_t sixteen_bytes = 16 * 4;
constexpr uint32_t fattr3_bytes = 21 * 4;  // 15 four-byte and 3 eight-byte fields

// Fills the struct through a pointer to its first field, which relies on v0 and the fifteen after
// it being int32_t laid out one after another. The values are the first sixteen of
// sample_integers.
sixteen_ints sample_sixteen()
{
    sixteen_ints s;
    int32_t *v = &s.v0;
    for (int i = 0; i < 16; ++i)
        v[i] = static_cast<int32_t>(i * 2654435761u);
    return s;
}

// Gives the 64-bit sizes values above 32 bits, so both halves carry data: size 0x123456789 splits
// into 0x1 and 0x23456789. The field used is size rounded up to a multiple of 0x10000, which is
// 0x123460000.
fattr3 sample_fattr3()
{
    fattr3 a;
    // Clears any padding as well as the fields, so the whole object has a defined value when it is
    // copied.
    std::memset(&a, 0, sizeof a);
    a.type = NF3REG;
    a.mode = 0644;
    a.nlink = 1;
    a.uid = 1000;
    a.gid = 100;
    a.size = 0x123456789ull;
    a.used = 0x123460000ull;
    a.rdev.specdata1 = 0;
    a.rdev.specdata2 = 0;
    a.fsid = 0x4e4f5256ull;
    a.fileid = 0xabcdef0123ull;
    a.atime.seconds = 1700000000;
    a.atime.nseconds = 1;
    a.mtime.seconds = 1700000001;
    a.mtime.nseconds = 2;
    a.ctime.seconds = 1700000002;
    a.ctime.nseconds = 3;
    return a;
}

// Times one filter in one direction on its own copy of value. The filter takes a void pointer, so
// the compiler can't check that T is the type it expects; the caller must pair them. bytes must be
// the exact wire size of T and at most 128, since it sets both the stream's length and the
// reported rate.
template <class T>
void run_filter(benchmark::State &state, xdr_direction direction, uint32_t bytes, T value,
                norv_bool(NORV_CALL *filter)(xdr_stream *, void *))
{
    alignas(8) unsigned char wire[128] = {};
    if (direction == XD_DECODE) {
        xdr_stream stream;
        norv::xdr_memory_create(&stream, wire, bytes, XD_ENCODE);
        filter(&stream, &value);
    }
    for (auto _ : state) {
        xdr_stream stream;
        norv::xdr_memory_create(&stream, wire, bytes, direction);
        bool ok = filter(&stream, &value);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(value);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

// Has the signature run_filter takes, and works both ways because the stream's direction decides
// whether xdr_int reads or writes. It stops at the first failure, leaving the later fields
// untouched.
norv_bool NORV_CALL sixteen_per_field(xdr_stream *stream, void *object)
{
    int32_t *v = &static_cast<sixteen_ints *>(object)->v0;
    for (int i = 0; i < 16; ++i)
        if (!xdr_int(stream, &v[i]))
            return 0;
    return 1;
}

// The order of the calls is the wire order and must match the offsets in the fattr3 baselines.
// Thirteen fields of 4 bytes and four of 8 come to 52 + 32 = 84 bytes, which is fattr3_bytes.
norv_bool NORV_CALL fattr3_per_field(xdr_stream *stream, void *object)
{
    fattr3 *a = static_cast<fattr3 *>(object);
    return xdr_enum(stream, &a->type) && xdr_u_int(stream, &a->mode) &&
           xdr_u_int(stream, &a->nlink) && xdr_u_int(stream, &a->uid) &&
           xdr_u_int(stream, &a->gid) && xdr_u_hyper(stream, &a->size) &&
           xdr_u_hyper(stream, &a->used) && xdr_u_int(stream, &a->rdev.specdata1) &&
           xdr_u_int(stream, &a->rdev.specdata2) && xdr_u_hyper(stream, &a->fsid) &&
           xdr_u_hyper(stream, &a->fileid) && xdr_u_int(stream, &a->atime.seconds) &&
           xdr_u_int(stream, &a->atime.nseconds) && xdr_u_int(stream, &a->mtime.seconds) &&
           xdr_u_int(stream, &a->mtime.nseconds) && xdr_u_int(stream, &a->ctime.seconds) &&
           xdr_u_int(stream, &a->ctime.nseconds);
}

void sixteen_encode_generated(benchmark::State &state)
{
    run_filter(state, XD_ENCODE, sixteen_bytes, sample_sixteen(), xdr_sixteen_ints);
}
BENCHMARK(sixteen_encode_generated);
void sixteen_decode_generated(benchmark::State &state)
{
    run_filter(state, XD_DECODE, sixteen_bytes, sample_sixteen(), xdr_sixteen_ints);
}
BENCHMARK(sixteen_decode_generated);
void sixteen_encode_per_field(benchmark::State &state)
{
    run_filter(state, XD_ENCODE, sixteen_bytes, sample_sixteen(), sixteen_per_field);
}
BENCHMARK(sixteen_encode_per_field);
void sixteen_decode_per_field(benchmark::State &state)
{
    run_filter(state, XD_DECODE, sixteen_bytes, sample_sixteen(), sixteen_per_field);
}
BENCHMARK(sixteen_decode_per_field);

void sixteen_encode_baseline(benchmark::State &state)
{
    alignas(8) unsigned char wire[sixteen_bytes];
    sixteen_ints s = sample_sixteen();
    for (auto _ : state) {
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(wire);
        const int32_t *v = &s.v0;
        for (int i = 0; i < 16; ++i)
            norv::store_big32(wire + 4 * i, static_cast<uint32_t>(v[i]));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * sixteen_bytes);
}
BENCHMARK(sixteen_encode_baseline);

void sixteen_decode_baseline(benchmark::State &state)
{
    // The first field decodes to 0x01020304 and the other fifteen to 0.
    alignas(8) unsigned char wire[sixteen_bytes] = {1, 2, 3, 4};
    sixteen_ints s;
    for (auto _ : state) {
        benchmark::DoNotOptimize(wire);
        int32_t *v = &s.v0;
        for (int i = 0; i < 16; ++i)
            v[i] = static_cast<int32_t>(norv::load_big32(wire + 4 * i));
        benchmark::DoNotOptimize(s);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * sixteen_bytes);
}
BENCHMARK(sixteen_decode_baseline);

void fattr3_encode_generated(benchmark::State &state)
{
    run_filter(state, XD_ENCODE, fattr3_bytes, sample_fattr3(), xdr_fattr3);
}
BENCHMARK(fattr3_encode_generated);
void fattr3_decode_generated(benchmark::State &state)
{
    run_filter(state, XD_DECODE, fattr3_bytes, sample_fattr3(), xdr_fattr3);
}
BENCHMARK(fattr3_decode_generated);
void fattr3_encode_per_field(benchmark::State &state)
{
    run_filter(state, XD_ENCODE, fattr3_bytes, sample_fattr3(), fattr3_per_field);
}
BENCHMARK(fattr3_encode_per_field);
void fattr3_decode_per_field(benchmark::State &state)
{
    run_filter(state, XD_DECODE, fattr3_bytes, sample_fattr3(), fattr3_per_field);
}
BENCHMARK(fattr3_decode_per_field);

// Writes the high half first, as XDR orders a 64-bit integer: 0x123456789 becomes 00 00 00 01 23
// 45 67 89.
void store_big64(unsigned char *where, uint64_t value)
{
    norv::store_big32(where, static_cast<uint32_t>(value >> 32));
    norv::store_big32(where + 4, static_cast<uint32_t>(value));
}

// The inverse of store_big64. The high half is widened before the shift, because shifting a 32-bit
// value by 32 is undefined.
uint64_t load_big64(const unsigned char *where)
{
    return uint64_t(norv::load_big32(where)) << 32 | norv::load_big32(where + 4);
}

// Writes each field at a constant offset, the sum of the sizes before it: five 4-byte fields put
// size at 20, and the last store at 80 ends at 84. A change to the record moves every later
// offset, here and in the decoding loop.
void fattr3_encode_baseline(benchmark::State &state)
{
    alignas(8) unsigned char wire[fattr3_bytes];
    fattr3 a = sample_fattr3();
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(wire);
        unsigned char *w = wire;
        norv::store_big32(w, static_cast<uint32_t>(a.type));
        norv::store_big32(w + 4, a.mode);
        norv::store_big32(w + 8, a.nlink);
        norv::store_big32(w + 12, a.uid);
        norv::store_big32(w + 16, a.gid);
        store_big64(w + 20, a.size);
        store_big64(w + 28, a.used);
        norv::store_big32(w + 36, a.rdev.specdata1);
        norv::store_big32(w + 40, a.rdev.specdata2);
        store_big64(w + 44, a.fsid);
        store_big64(w + 52, a.fileid);
        norv::store_big32(w + 60, a.atime.seconds);
        norv::store_big32(w + 64, a.atime.nseconds);
        norv::store_big32(w + 68, a.mtime.seconds);
        norv::store_big32(w + 72, a.mtime.nseconds);
        norv::store_big32(w + 76, a.ctime.seconds);
        norv::store_big32(w + 80, a.ctime.nseconds);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * fattr3_bytes);
}
BENCHMARK(fattr3_encode_baseline);

void fattr3_decode_baseline(benchmark::State &state)
{
    // The first unit decodes to type 1, which is NF3REG, and every later field to 0.
    alignas(8) unsigned char wire[fattr3_bytes] = {0, 0, 0, 1};
    fattr3 a;
    std::memset(&a, 0, sizeof a);
    for (auto _ : state) {
        benchmark::DoNotOptimize(wire);
        const unsigned char *w = wire;
        // Casts the unit straight to the enum with no check of its range, so this loop measures
        // only loads and swaps.
        a.type = static_cast<ftype3>(norv::load_big32(w));
        a.mode = norv::load_big32(w + 4);
        a.nlink = norv::load_big32(w + 8);
        a.uid = norv::load_big32(w + 12);
        a.gid = norv::load_big32(w + 16);
        a.size = load_big64(w + 20);
        a.used = load_big64(w + 28);
        a.rdev.specdata1 = norv::load_big32(w + 36);
        a.rdev.specdata2 = norv::load_big32(w + 40);
        a.fsid = load_big64(w + 44);
        a.fileid = load_big64(w + 52);
        a.atime.seconds = norv::load_big32(w + 60);
        a.atime.nseconds = norv::load_big32(w + 64);
        a.mtime.seconds = norv::load_big32(w + 68);
        a.mtime.nseconds = norv::load_big32(w + 72);
        a.ctime.seconds = norv::load_big32(w + 76);
        a.ctime.nseconds = norv::load_big32(w + 80);
        benchmark::DoNotOptimize(a);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * fattr3_bytes);
}
BENCHMARK(fattr3_decode_baseline);

}  // namespace
#endif  // NORV_BENCH_GENERATED
