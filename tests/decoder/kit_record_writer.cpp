// The host kit's side of the independent check: encodes a record that uses
// every filter of the kit and prints it as "record <hex>"; given
// "decode <hex>", decodes a record encoded elsewhere, checks every field
// against the same values and prints "reencoded <hex>". The values are the
// constants that KitRecordCheck.java uses; keep both sides in step.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "norv_kit.h"

namespace {

// enum color { RED = 1, GREEN = 2, BLUE = 4 };
// union shape switch (int kind) { case 1: hyper big; case 2: double real; default: unsigned other; };
// struct kit_record {
//     color c; hyper h; unsigned hyper uh; float f; double d; string any<>;
//     opaque fixed[5]; opaque var<16>; string bounded<32>; int list<8>;
//     shape first; shape second; int *ref (a reference: always present, no flag);
// };
struct shape {
    int32_t kind;
    union {
        int64_t big;
        double real;
        uint32_t other;
    } u;
};
struct kit_record {
    int32_t c;
    int64_t h;
    uint64_t uh;
    float f;
    double d;
    char *any;
    uint8_t fixed[5];
    uint8_t *var;
    uint32_t var_length;
    char *bounded;
    int32_t *list;
    uint32_t list_count;
    shape first, second;
    int32_t *ref;
};

norv_bool NORV_CALL xdr_shape(xdr_stream *s, void *o)
{
    static const xdr_discrim arms[] = {{1, xdr_hyper}, {2, xdr_double}, {0, nullptr}};
    auto *v = static_cast<shape *>(o);
    return xdr_union(s, &v->kind, &v->u, arms, xdr_u_int);
}

norv_bool NORV_CALL xdr_kit_record(xdr_stream *s, void *o)
{
    auto *r = static_cast<kit_record *>(o);
    return xdr_enum(s, &r->c) && xdr_hyper(s, &r->h) && xdr_u_hyper(s, &r->uh) &&
           xdr_float(s, &r->f) && xdr_double(s, &r->d) && xdr_wrapstring(s, &r->any) &&
           xdr_opaque(s, r->fixed, 5) && xdr_bytes(s, &r->var, &r->var_length, 16) &&
           xdr_string(s, &r->bounded, 32) &&
           xdr_array(s, &r->list, &r->list_count, 8, sizeof(int32_t), xdr_int) &&
           xdr_shape(s, &r->first) && xdr_shape(s, &r->second) &&
           xdr_reference(s, &r->ref, sizeof(int32_t), xdr_int);
}

// The values; KitRecordCheck.java has the same.
const int32_t color_blue = 4;
const int64_t hyper_value = -1234567890123LL;
const uint64_t unsigned_hyper_value = 0xFEDCBA9876543210ull;
const float float_value = 3.25f;
const double double_value = -1.0e100;
char any_text[] = "an unbounded string";
const uint8_t fixed_bytes[5] = {9, 8, 7, 6, 5};
uint8_t var_bytes[7] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01, 0x02};
char bounded_text[] = "bounded";
int32_t list_values[3] = {-1, 0, 2147483647};
const double shape_real = 6.5;
const uint32_t shape_other = 0xC0FFEE;
int32_t ref_value = -42;

kit_record values()
{
    kit_record r{};
    r.c = color_blue;
    r.h = hyper_value;
    r.uh = unsigned_hyper_value;
    r.f = float_value;
    r.d = double_value;
    r.any = any_text;
    std::memcpy(r.fixed, fixed_bytes, 5);
    r.var = var_bytes;
    r.var_length = sizeof var_bytes;
    r.bounded = bounded_text;
    r.list = list_values;
    r.list_count = 3;
    r.first.kind = 2;
    r.first.u.real = shape_real;
    r.second.kind = 9;
    r.second.u.other = shape_other;
    r.ref = &ref_value;
    return r;
}

std::string encode(kit_record &r)
{
    static unsigned char buffer[1024];
    xdr_stream s;
    xdrmem_create(&s, buffer, sizeof buffer, XD_ENCODE);
    if (!xdr_kit_record(&s, &r)) {
        std::fprintf(stderr, "the kit failed to encode the record\n");
        std::exit(1);
    }
    std::string hex;
    char digits[3];
    for (uint32_t i = 0; i < xdr_getpos(&s); ++i) {
        std::snprintf(digits, sizeof digits, "%02x", buffer[i]);
        hex += digits;
    }
    xdr_destroy(&s);
    return hex;
}

int failures = 0;
void check(bool ok, const char *what)
{
    if (!ok) {
        std::printf("FAIL decoded %s\n", what);
        ++failures;
    }
}

int decode(const char *hex)
{
    std::vector<unsigned char> data;
    for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2)
        data.push_back(
            static_cast<unsigned char>(std::stoul(std::string(hex + i, 2), nullptr, 16)));
    kit_record r{};
    xdr_stream s;
    xdrmem_create(&s, data.data(), static_cast<uint32_t>(data.size()), XD_DECODE);
    if (!xdr_kit_record(&s, &r)) {
        std::printf("FAIL the kit could not decode the record\n");
        xdr_free(xdr_kit_record, &r);
        return 1;
    }
    check(xdr_getpos(&s) == data.size(), "length (bytes left over)");
    check(r.c == color_blue, "enum");
    check(r.h == hyper_value, "hyper");
    check(r.uh == unsigned_hyper_value, "unsigned hyper");
    check(r.f == float_value, "float");
    check(r.d == double_value, "double");
    check(std::strcmp(r.any, any_text) == 0, "unbounded string");
    check(std::memcmp(r.fixed, fixed_bytes, 5) == 0, "fixed opaque");
    check(r.var_length == sizeof var_bytes && std::memcmp(r.var, var_bytes, sizeof var_bytes) == 0,
          "variable opaque");
    check(std::strcmp(r.bounded, bounded_text) == 0, "bounded string");
    check(r.list_count == 3 && std::memcmp(r.list, list_values, sizeof list_values) == 0, "array");
    check(r.first.kind == 2 && r.first.u.real == shape_real, "union arm");
    check(r.second.kind == 9 && r.second.u.other == shape_other, "union default arm");
    check(r.ref != nullptr && *r.ref == ref_value, "reference");
    std::printf("reencoded %s\n", encode(r).c_str());
    xdr_free(xdr_kit_record, &r);
    check(r.any == nullptr && r.var == nullptr && r.list == nullptr && r.ref == nullptr,
          "free pass");
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "decode") == 0)
        return decode(argv[2]);
    kit_record r = values();
    std::printf("record %s\n", encode(r).c_str());
    return 0;
}
