// Benchmarks of the memory stream and filters: a 20-byte call header of five
// units, 1,000 integers through xdr_vector and a 4 KiB opaque, each encoded
// and decoded, each beside a baseline loop of memcpy and byte swaps.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "frame/alloc.h"
#include "xdr/byte_order.h"
#include "xdr/xdr.h"

namespace {

constexpr uint32_t header_units = 5;
constexpr uint32_t vector_count = 1000;
constexpr uint32_t opaque_size = 4096;

struct call_header {
    uint32_t xid, type, rpc_version, program, version;
};

void header_encode_filters(benchmark::State &state)
{
    alignas(8) unsigned char buffer[header_units * 4];
    call_header header{0x12345678, 0, 2, 100003, 3};
    for (auto _ : state) {
        xdr_stream stream;
        norv::xdr_memory_create(&stream, buffer, sizeof buffer, XD_ENCODE);
        bool ok = norv::xdr_unsigned32(&stream, &header.xid) &&
                  norv::xdr_unsigned32(&stream, &header.type) &&
                  norv::xdr_unsigned32(&stream, &header.rpc_version) &&
                  norv::xdr_unsigned32(&stream, &header.program) &&
                  norv::xdr_unsigned32(&stream, &header.version);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * sizeof buffer);
}
BENCHMARK(header_encode_filters);

void header_encode_baseline(benchmark::State &state)
{
    alignas(8) unsigned char buffer[header_units * 4];
    call_header header{0x12345678, 0, 2, 100003, 3};
    for (auto _ : state) {
        benchmark::DoNotOptimize(header);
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
    std::vector<int32_t> wire(vector_count);
    for (auto _ : state) {
        xdr_stream stream;
        norv::xdr_memory_create(&stream, wire.data(), vector_count * 4, XD_ENCODE);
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
    uint64_t before = norv::mem_allocation_count();
    for (auto _ : state) {
        xdr_stream stream;
        norv::xdr_memory_create(&stream, wire.data(), vector_count * 4, XD_ENCODE);
        xdr_vector(&stream, values.data(), vector_count, sizeof(int32_t), xdr_int);
        stream.direction = XD_DECODE;
        stream.ops->set_position(&stream, 0);
        xdr_vector(&stream, values.data(), vector_count, sizeof(int32_t), xdr_int);
    }
    state.counters["allocations"] = static_cast<double>(norv::mem_allocation_count() - before);
}
BENCHMARK(memory_stream_allocations)->Iterations(1000);

}  // namespace
