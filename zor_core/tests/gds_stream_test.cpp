/*
 * Tests the GDSII stream reader, its encoder and its real-number codec against streams assembled
 * byte by byte. The Bytes builder appends records as a big-endian length, a record type, a data
 * type and a payload. The helpers i16, i32, u64 and str produce big-endian payloads, and str pads
 * to an even length. sample_stream and big_structure build whole libraries, whose parses are
 * checked field by field. For large inputs, the results are compared with the parse of each
 * structure alone, with scans in fixed stretches, and with a walk over bytes that arrive only on
 * request inside a child process.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "io/gds_scan.hpp"
#include "zor_core/io/gds_stream.hpp"

namespace gs = zor_core::io::gds_stream;
using zor_core::geo::Vertex;
using zor_core::io::errors::IoError;

namespace {

// A hand-rolled record builder, deliberately independent of gs::Encoder.
struct Bytes {
    std::vector<uint8_t> b;
    // Appends bytes exactly as given, with no header, for records whose length field is itself
    // wrong.
    Bytes& raw(std::initializer_list<int> v) {
        for (int x : v) b.push_back(uint8_t(x));
        return *this;
    }
    Bytes& rec(uint8_t type, uint8_t dtype, std::vector<uint8_t> payload = {}) {
        // The length counts the four header bytes, e.g. a 2-byte payload gives the bytes 00 06
        // ahead of the type and data type.
        size_t len = payload.size() + 4;
        b.push_back(uint8_t(len >> 8));
        b.push_back(uint8_t(len));
        b.push_back(type);
        b.push_back(dtype);
        b.insert(b.end(), payload.begin(), payload.end());
        return *this;
    }
};

std::vector<uint8_t> i16(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int x : v) {
        // The cast goes through uint16_t so negative values come out as two's complement, e.g. -1
        // gives FF FF and 0x8000 gives 80 00.
        out.push_back(uint8_t(uint16_t(x) >> 8));
        out.push_back(uint8_t(x));
    }
    return out;
}
std::vector<uint8_t> i32(std::initializer_list<long long> v) {
    std::vector<uint8_t> out;
    for (long long x : v) {
        // The value is truncated to 32 bits, so the INT32 extremes and negative values are written
        // as their two's-complement bytes.
        uint32_t u = uint32_t(x);
        out.insert(out.end(), {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)});
    }
    return out;
}
std::vector<uint8_t> u64(uint64_t u) {
    std::vector<uint8_t> out;
    for (int s = 56; s >= 0; s -= 8) out.push_back(uint8_t(u >> s));
    return out;
}
std::vector<uint8_t> str(const std::string& s) {
    std::vector<uint8_t> out(s.begin(), s.end());
    // An odd-length string gets one zero byte so the record stays even, e.g. "LIB" becomes 4
    // bytes.
    if (out.size() % 2) out.push_back(0);
    return out;
}
std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// 1.0 and 1e-9 as GDSII reals, written out by hand.
constexpr uint64_t kOne = 0x4110000000000000ull;
constexpr uint64_t kNano = 0x3944B82FA09B5A50ull;

// One library with the structures TOP and an empty CHILD. TOP holds, in order, a BOUNDARY, PATH,
// SREF, AREF, TEXT and BOX, with an unknown record inside the PATH and another between the TEXT
// and the BOX; ENDLIB closes the stream.
Bytes sample_stream() {
    Bytes s;
    s.rec(0x00, 2, i16({600}))
        .rec(0x01, 2, i16({2024, 1, 2, 3, 4, 5, 2024, 1, 2, 3, 4, 5}))
        .rec(0x02, 6, str("LIB"))
        .rec(0x03, 5, cat(u64(0x3E4189374BC6A7F0ull), u64(kNano)))
        .rec(0x05, 2, i16({2024, 1, 2, 3, 4, 5, 2024, 1, 2, 3, 4, 5}))
        .rec(0x06, 6, str("TOP"))
        // BOUNDARY on 65535/7
        .rec(0x08, 0)
        .rec(0x0D, 2, i16({-1}))
        .rec(0x0E, 2, i16({7}))
        .rec(0x10, 3, i32({0, 0, 10, 0, 10, 5, 0, 5, 0, 0}))
        .rec(0x11, 0)
        // PATH with width, pathtype and an unknown record (0x30 BGNEXTN) inside
        .rec(0x09, 0)
        .rec(0x0D, 2, i16({3}))
        .rec(0x0E, 2, i16({0}))
        .rec(0x21, 2, i16({2}))
        .rec(0x0F, 3, i32({-40}))
        .rec(0x30, 3, i32({5}))
        .rec(0x10, 3, i32({-2147483648LL, 2147483647LL, 7, 8}))
        .rec(0x11, 0)
        // SREF with STRANS, MAG and ANGLE
        .rec(0x0A, 0)
        .rec(0x12, 6, str("CHILD"))
        .rec(0x1A, 1, i16({0x8000}))
        .rec(0x1B, 5, u64(kOne))
        .rec(0x1C, 5, u64(0x425A000000000000ull))  // 90.0
        .rec(0x10, 3, i32({100, -200}))
        .rec(0x11, 0)
        // AREF
        .rec(0x0B, 0)
        .rec(0x12, 6, str("CHILD"))
        .rec(0x13, 2, i16({2, 3}))
        .rec(0x10, 3, i32({0, 0, 20, 0, 0, 30}))
        .rec(0x11, 0)
        // TEXT and a vendor record the reader does not know
        .rec(0x0C, 0)
        .rec(0x0D, 2, i16({1}))
        .rec(0x16, 2, i16({0}))
        .rec(0x19, 6, str("label"))
        .rec(0x10, 3, i32({1, 1}))
        .rec(0x11, 0)
        .rec(0x57, 6, str("vendor"))
        // BOX
        .rec(0x2D, 0)
        .rec(0x0D, 2, i16({4}))
        .rec(0x2E, 2, i16({9}))
        .rec(0x10, 3, i32({0, 0, 4, 0, 4, 4, 0, 4, 0, 0}))
        .rec(0x11, 0)
        .rec(0x07, 0)
        .rec(0x05, 2, i16({2024, 1, 2, 3, 4, 5, 2024, 1, 2, 3, 4, 5}))
        .rec(0x06, 6, str("CHILD"))
        .rec(0x07, 0)
        .rec(0x04, 0);
    return s;
}

}  // namespace

TEST(GdsReal, UnitsPairAndKnownValues) {
    // The first two values are the UNITS pair that sample_stream writes: 0.001 user units per
    // database unit, and 1e-9 metres.
    EXPECT_EQ(gs::encode_real(1.0 / 1000.0), 0x3E4189374BC6A7F0ull);
    EXPECT_EQ(gs::encode_real(1e-6 / 1000.0), kNano);
    EXPECT_EQ(gs::encode_real(1.0), kOne);
    EXPECT_EQ(gs::encode_real(-1.0), 0xC110000000000000ull);
    EXPECT_EQ(gs::encode_real(90.0), 0x425A000000000000ull);
    EXPECT_EQ(gs::encode_real(0.0), 0u);
    EXPECT_EQ(gs::decode_real(0x425A000000000000ull), 90.0);
    EXPECT_EQ(gs::decode_real(0), 0.0);
}

TEST(GdsReal, DoubleRoundTripIsExact) {
    const double values[] = {0.001,  1e-9,       9.999999999999999e-10, 1.0 / 3.0, -2.5,
                             5e-70, 3.0e70, 270.0, 0.1, 123456789.123456789,
                             -0.0625, 1e-6 / 1000.0};
    // Each value must decode to exactly the same double, from very small to very large magnitudes
    // within the format's range.
    for (double v : values) EXPECT_EQ(gs::decode_real(gs::encode_real(v)), v) << v;
    // Out of the format's range: tiny values vanish, huge ones saturate, never UB.
    EXPECT_EQ(gs::decode_real(gs::encode_real(1e-300)), 0.0);
    EXPECT_GT(gs::decode_real(gs::encode_real(1e300)), 7e75);
    EXPECT_LT(gs::decode_real(gs::encode_real(-1e300)), -7e75);
}

TEST(GdsParse, ReadsEveryElementKindAndSkipsUnknownRecords) {
    Bytes s = sample_stream();
    // The parse must succeed although TOP refers to CHILD and carries records the reader does not
    // know; those records leave no trace in the elements.
    auto lib = gs::parse(s.b);
    ASSERT_TRUE(lib) << lib.error().message();
    EXPECT_EQ(lib->name, "LIB");
    EXPECT_EQ(lib->user_unit, 0.001);
    EXPECT_EQ(lib->meter_unit, 1e-6 / 1000.0);
    // CHILD is a structure with no elements of its own; the SREF and AREF in TOP name it.
    ASSERT_EQ(lib->structures.size(), 2u);
    EXPECT_EQ(lib->structures[0].name, "TOP");
    EXPECT_EQ(lib->structures[1].name, "CHILD");
    EXPECT_EQ(lib->structures[1].element_count, 0u);
    auto els = lib->elements_of(lib->structures[0]);
    ASSERT_EQ(els.size(), 6u);

    EXPECT_EQ(els[0].kind, gs::ElementKind::Boundary);
    // Layer 65535 was written as the 16-bit pattern of -1, so the layer is read back unsigned.
    EXPECT_EQ(els[0].layer, 65535);
    EXPECT_EQ(els[0].datatype, 7);
    EXPECT_EQ(lib->points_of(els[0]).size(), 5u);
    EXPECT_EQ(lib->points_of(els[0])[2], (Vertex{10, 5}));

    EXPECT_EQ(els[1].kind, gs::ElementKind::Path);
    // A negative width is kept as written.
    EXPECT_EQ(els[1].width, -40);
    EXPECT_EQ(els[1].pathtype, 2);
    ASSERT_EQ(lib->points_of(els[1]).size(), 2u);
    // Points cover the whole int32 range, from its minimum to its maximum.
    EXPECT_EQ(lib->points_of(els[1])[0], (Vertex{-2147483647 - 1, 2147483647}));

    EXPECT_EQ(els[2].kind, gs::ElementKind::Sref);
    EXPECT_EQ(els[2].sname, "CHILD");
    EXPECT_EQ(els[2].strans, 0x8000);
    EXPECT_EQ(els[2].mag, 1.0);
    EXPECT_EQ(els[2].angle, 90.0);
    EXPECT_EQ(lib->points_of(els[2])[0], (Vertex{100, -200}));

    EXPECT_EQ(els[3].kind, gs::ElementKind::Aref);
    EXPECT_EQ(els[3].columns, 2);
    EXPECT_EQ(els[3].rows, 3);
    // This AREF has no STRANS record, so strans stays empty rather than zero.
    EXPECT_FALSE(els[3].strans.has_value());
    EXPECT_EQ(lib->points_of(els[3]).size(), 3u);

    EXPECT_EQ(els[4].kind, gs::ElementKind::Text);
    EXPECT_EQ(els[5].kind, gs::ElementKind::Box);
    EXPECT_EQ(els[5].datatype, 9);
}

TEST(GdsParse, EveryTruncationIsAnErrorNotACrash) {
    Bytes s = sample_stream();
    // cut runs from 0 to one byte short of the whole, so the empty stream and a stream missing
    // only its last byte are both covered.
    for (size_t cut = 0; cut < s.b.size(); ++cut) {
        std::vector<uint8_t> prefix(s.b.begin(), s.b.begin() + cut);
        auto lib = gs::parse(prefix);
        EXPECT_FALSE(lib) << "prefix of " << cut << " bytes parsed";
    }
}

TEST(GdsParse, CorruptRecordsAreRefused) {
    struct Case {
        const char* what;
        Bytes bytes;
        const char* needle;
    };
    std::vector<Case> cases;
    // Each case pairs bytes with a fragment its error message must contain. Here the first record
    // claims 2 bytes, fewer than its own 4-byte header.
    cases.push_back({"length below header", Bytes().raw({0, 2, 0, 2}), "invalid record length 2"});
    cases.push_back({"odd length", Bytes().raw({0, 5, 0, 2, 1}), "invalid record length 5"});
    // The record claims 40 bytes while only 6 are present.
    cases.push_back({"record past end", Bytes().raw({0, 40, 0, 2, 1, 2}), "runs past the end"});
    cases.push_back({"xy not whole points",
                     Bytes().rec(0x05, 2).rec(0x08, 0).rec(0x10, 3, {0, 0, 0, 1, 0, 0}),
                     "not a whole number of points"});
    cases.push_back({"element outside structure", Bytes().rec(0x08, 0), "misplaced BOUNDARY"});
    cases.push_back({"short layer",
                     Bytes().rec(0x05, 2).rec(0x08, 0).rec(0x0D, 2),
                     "LAYER record too short"});
    // UNITS needs two 8-byte reals, and only one is given.
    cases.push_back({"short units", Bytes().rec(0x03, 5, u64(kOne)), "UNITS record too short"});
    cases.push_back({"short angle",
                     Bytes().rec(0x05, 2).rec(0x0A, 0).rec(0x1C, 5, i32({1})),
                     "ANGLE record too short"});
    cases.push_back({"short end extension",
                     Bytes().rec(0x05, 2).rec(0x09, 0).rec(0x31, 3, i16({1})),
                     "ENDEXTN record too short"});
    cases.push_back({"no ENDLIB", Bytes().rec(0x00, 2, i16({600})), "without ENDLIB"});
    cases.push_back({"ENDLIB in structure", Bytes().rec(0x05, 2).rec(0x04, 0), "ENDLIB inside"});
    cases.push_back({"ENDEL alone", Bytes().rec(0x05, 2).rec(0x11, 0), "misplaced ENDEL"});
    cases.push_back({"nested BGNSTR", Bytes().rec(0x05, 2).rec(0x05, 2), "BGNSTR inside"});
    // Elements of the common BOUNDARY shape (LAYER, DATATYPE, XY, ENDEL) that are walked in one
    // step: each near miss must still fail where the record-by-record walk fails.
    const auto square = i32({0, 0, 4, 0, 4, 4, 0, 4, 0, 0});
    // Appends BOUNDARY, LAYER, DATATYPE and XY, without an ENDEL, after whatever b already holds.
    // BGNSTR and BOUNDARY take 4 bytes each and LAYER and DATATYPE 6 each, so after one BGNSTR the
    // XY starts at byte 20.
    auto boundary = [&](Bytes b, std::vector<uint8_t> xy) {
        return b.rec(0x08, 0).rec(0x0D, 2, i16({1})).rec(0x0E, 2, i16({0})).rec(0x10, 3, std::move(xy));
    };
    cases.push_back({"boundary outside structure", boundary(Bytes(), square).rec(0x11, 0),
                     "misplaced BOUNDARY at byte offset 0"});
    // The second BOUNDARY comes after the still-open first one, at offset 4 + 4 = 8.
    cases.push_back({"boundary inside an element", boundary(Bytes().rec(0x05, 2).rec(0x08, 0), square).rec(0x11, 0),
                     "misplaced BOUNDARY at byte offset 8"});
    // Ten int32s plus two int16s make a 44-byte payload, five and a half points, in the XY record
    // that starts at offset 20.
    cases.push_back({"boundary with a part point", boundary(Bytes().rec(0x05, 2), cat(square, i16({1, 2}))).rec(0x11, 0),
                     "XY record of 44 bytes is not a whole number of points at byte offset 20"});
    // Points go on in a following XY record only right after the last: an XY after other records of
    // the element would give its points twice.
    cases.push_back({"boundary with a second XY after another record",
                     boundary(Bytes().rec(0x05, 2), square).rec(0x2B, 2, i16({1})).rec(0x10, 3, square),
                     "second XY record at byte offset 70"});
    // With no ENDEL, the stream stops at 20 + 44 = 64.
    cases.push_back({"boundary ending the file", boundary(Bytes().rec(0x05, 2), square),
                     "without ENDLIB at byte offset 64"});
    for (auto& c : cases) {
        auto lib = gs::parse(c.bytes.b);
        ASSERT_FALSE(lib) << c.what;
        EXPECT_NE(lib.error().message().find(c.needle), std::string::npos) << c.what << ": " << lib.error().message();
    }
}

// Writers spread the points of a large element over consecutive XY records (gdstk: 8190 and 1 for
// a closed ring of 8190 vertices); they are one list, in order, whatever the element and however
// they are split, and an element of one record still points into the stream.
TEST(GdsParse, PointsInConsecutiveXyRecordsAreOneList) {
    struct Case {
        const char* what;
        uint8_t element;
        std::vector<std::vector<long long>> records;  // x, y, x, y, ... per XY record
    };
    // Each inner list is one XY record, and an empty list writes an XY record with no points.
    const Case cases[] = {
        {"boundary 3 + 2", 0x08, {{0, 0, 4, 0, 4, 4}, {0, 4, 0, 0}}},
        {"boundary 4 + 0 + 1", 0x08, {{0, 0, 4, 0, 4, 4, 0, 4}, {}, {0, 0}}},
        {"boundary 0 + 5", 0x08, {{}, {0, 0, 4, 0, 4, 4, 0, 4, 0, 0}}},
        {"path 1 + 1 + 1", 0x09, {{0, 0}, {10, 0}, {10, 10}}},
        {"aref 2 + 1", 0x0B, {{0, 0, 20, 0}, {0, 30}}},
        {"boundary in one record", 0x08, {{0, 0, 4, 0, 4, 4, 0, 4, 0, 0}}},
    };
    for (const auto& c : cases) {
        Bytes s;
        // A UNITS record, then a structure named T; the AREF case refers back to T itself.
        s.rec(0x03, 5, cat(u64(0x3E4189374BC6A7F0ull), u64(kNano))).rec(0x05, 2).rec(0x06, 6, str("T"));
        s.rec(c.element, 0);
        // An AREF takes a structure name and column and row counts in place of LAYER and DATATYPE.
        if (c.element == 0x0B) {
            s.rec(0x12, 6, str("T")).rec(0x13, 2, i16({2, 3}));
        } else {
            s.rec(0x0D, 2, i16({1})).rec(0x0E, 2, i16({0}));
        }
        std::vector<Vertex> want;
        for (const auto& r : c.records) {
            std::vector<uint8_t> payload;
            // want gathers the points in record order, which is the single list the parser must
            // return.
            for (size_t i = 0; i + 1 < r.size(); i += 2) {
                payload = cat(payload, i32({r[i], r[i + 1]}));
                want.push_back({int32_t(r[i]), int32_t(r[i + 1])});
            }
            s.rec(0x10, 3, payload);
        }
        s.rec(0x11, 0).rec(0x07, 0).rec(0x04, 0);
        auto lib = gs::parse(s.b);
        ASSERT_TRUE(lib) << c.what << ": " << lib.error().message();
        ASSERT_EQ(lib->elements.size(), 1u) << c.what;
        const gs::Element& e = lib->elements[0];
        EXPECT_EQ(lib->points_of(e).to_vector(), want) << c.what;
        // e.xy must point into s.b exactly when the element had one XY record; points gathered
        // from several records are stored elsewhere.
        const bool in_stream = e.xy >= s.b.data() && e.xy < s.b.data() + s.b.size();
        EXPECT_EQ(in_stream, c.records.size() == 1) << c.what;
    }
}

TEST(GdsParse, BytesAfterEndlibAreIgnored) {
    Bytes s = sample_stream();
    // Six zero bytes follow ENDLIB, and the parse must still succeed.
    s.raw({0, 0, 0, 0, 0, 0});  // block padding some writers add
    EXPECT_TRUE(gs::parse(s.b));
}

TEST(GdsEncoder, RecordsAreBigEndianAndPadded) {
    gs::Encoder e;
    e.int16s(0x00, {3});
    EXPECT_TRUE(e.ascii(0x02, "abc"));
    e.real8s(0x03, {0.001, 1e-9});
    e.bits(0x1A, 0x8000);
    e.no_data(0x04);
    // Each record is length, type, data type and payload: 6 bytes for one int16, 8 for "abc" with
    // a zero pad, 20 for two reals, 6 for the bit array and 4 for a record with no data.
    std::vector<uint8_t> want = {0, 6, 0, 2, 0, 3,             //
                                 0, 8, 2, 6, 'a', 'b', 'c', 0,  //
                                 0, 20, 3, 5};
    auto r1 = u64(0x3E4189374BC6A7F0ull), r2 = u64(gs::encode_real(1e-9));
    want.insert(want.end(), r1.begin(), r1.end());
    want.insert(want.end(), r2.begin(), r2.end());
    want.insert(want.end(), {0, 6, 0x1A, 1, 0x80, 0, 0, 4, 4, 0});
    EXPECT_EQ(e.bytes(), want);
}

TEST(GdsEncoder, XyClosesRingsAndRefusesOversizedRecords) {
    gs::Encoder e;
    std::vector<Vertex> tri = {{0, 0}, {1, 0}, {0, -1}};
    ASSERT_TRUE(e.xy(tri, true));
    // Closing repeats the first vertex, making 4 points of 8 bytes after the 4-byte header; the
    // last 8 bytes are that (0,0) point.
    EXPECT_EQ(e.bytes().size(), 4u + 4 * 8);
    EXPECT_EQ(std::vector<uint8_t>(e.bytes().begin() + 28, e.bytes().end()),
              std::vector<uint8_t>(8, 0));
    gs::Encoder open;
    ASSERT_TRUE(open.xy(tri, false));
    EXPECT_EQ(open.bytes().size(), 4u + 3 * 8);
    // Byte 27 is the last byte of the third point's y, which is -1.
    EXPECT_EQ(open.bytes()[27], 0xFF);  // -1 as two's complement

    std::vector<Vertex> ring(8190);
    for (size_t i = 0; i < ring.size(); ++i) ring[i] = {int32_t(i), int32_t(i % 2)};
    gs::Encoder big;
    // 8190 vertices plus the closing one make 8191 points: 65528 bytes of payload, which with the
    // header still fit a 16-bit length.
    EXPECT_TRUE(big.xy(ring, true));  // 8191 points
    ring.push_back({-5, -5});
    gs::Encoder too_big;
    // One more vertex makes 8192 points, 65540 bytes with the header, which is over 65535, so the
    // encoder refuses and writes nothing.
    EXPECT_FALSE(too_big.xy(ring, true));
    EXPECT_TRUE(too_big.bytes().empty());
    // A 70000-character string cannot fit one record either.
    EXPECT_FALSE(too_big.ascii(0x06, std::string(70000, 'n')));
}

TEST(GdsEncoder, OneStepBoundaryMatchesTheRecordByRecordForm) {
    std::vector<Vertex> ring = {{0, 0}, {10, 0}, {10, 5}, {0, 5}};
    gs::Encoder fast, slow;
    // Layer 65535 in the one-step form must give the same bytes as a LAYER record holding -1.
    ASSERT_TRUE(fast.boundary(65535, 7, ring));
    slow.no_data(0x08);
    slow.int16s(0x0D, {-1});
    slow.int16s(0x0E, {7});
    ASSERT_TRUE(slow.xy(ring, true));
    slow.no_data(0x11);
    EXPECT_EQ(fast.bytes(), slow.bytes());
    std::vector<Vertex> big(8191, Vertex{1, 1});
    big.front() = {0, 0};
    // 8191 vertices, one more than the 8190 that still fit once the ring is closed.
    EXPECT_FALSE(fast.boundary(1, 0, big));
    EXPECT_EQ(fast.bytes(), slow.bytes());  // nothing written on refusal
}

namespace {

const std::vector<uint8_t> kDates = i16({2024, 1, 2, 3, 4, 5, 2024, 1, 2, 3, 4, 5});

// Library header, name and the same UNITS pair as sample_stream, without ENDLIB so that structures
// can follow.
Bytes library_head() {
    Bytes s;
    s.rec(0x00, 2, i16({600})).rec(0x01, 2, kDates).rec(0x02, 6, str("LIB"));
    s.rec(0x03, 5, cat(u64(0x3E4189374BC6A7F0ull), u64(kNano)));
    return s;
}

// A structure whose point lists are full of bytes that look like the start of an element
// (00 04 08 00, then 00 06 0D 02: a BOUNDARY header and a LAYER header), so that a walk that
// guesses record boundaries meets false ones. `bad_at` puts an empty LAYER record into that
// element and reports the record's offset.
void big_structure(Bytes& s, const std::string& name, int count, int seed, int bad_at = -1,
                   size_t* bad_offset = nullptr) {
    s.rec(0x05, 2, kDates).rec(0x06, 6, str(name));
    for (int i = 0; i < count; ++i) {
        const long long lure = 0x00040800, layer_lure = 0x00060D02;
        // The element kind cycles with (i + seed) % 5, so each structure starts the cycle at a
        // different kind.
        switch ((i + seed) % 5) {
            case 0: {
                s.rec(0x08, 0);
                // bad_offset must be non-null whenever bad_at can equal i; it receives the offset
                // where the empty LAYER record starts.
                if (i == bad_at) {
                    *bad_offset = s.b.size();
                    s.rec(0x0D, 2);
                } else {
                    s.rec(0x0D, 2, i16({i % 7}));
                }
                s.rec(0x0E, 2, i16({0}));
                std::vector<uint8_t> xy;
                // Each point pairs lure with layer_lure, so the false headers recur ten times
                // inside one XY record.
                for (int k = 0; k < 10; ++k) xy = cat(xy, i32({lure, layer_lure, i, k}));
                s.rec(0x10, 3, xy).rec(0x11, 0);
                break;
            }
            case 1:
                s.rec(0x09, 0).rec(0x0D, 2, i16({1})).rec(0x0E, 2, i16({0})).rec(0x0F, 3, i32({i}));
                s.rec(0x10, 3, i32({lure, layer_lure, i, 5, lure, i})).rec(0x11, 0);
                break;
            case 2:
                s.rec(0x2D, 0).rec(0x0D, 2, i16({2})).rec(0x2E, 2, i16({i % 3}));
                s.rec(0x10, 3, i32({0, 0, lure, 0, lure, layer_lure, 0, layer_lure, 0, 0})).rec(0x11, 0);
                break;
            case 3:
                s.rec(0x0C, 0).rec(0x0D, 2, i16({1})).rec(0x16, 2, i16({0}));
                // The TEXT string carries the same false headers as raw bytes.
                s.rec(0x19, 6, str(std::string("\x00\x04\x08\x00\x00\x06\x0D\x02", 8))).rec(0x10, 3, i32({i, i}));
                s.rec(0x11, 0);
                break;
            default:
                s.rec(0x0B, 0).rec(0x12, 6, str("NOWHERE")).rec(0x13, 2, i16({2, i % 5 + 1}));
                s.rec(0x10, 3, i32({lure, layer_lure, lure, layer_lure, i, i})).rec(0x11, 0);
                break;
        }
    }
    s.rec(0x07, 0);
}

bool same_element(const gs::Element& a, const gs::Element& b) {
    // Points compare as raw bytes, 8 per point, read from both a and b for a's count. mag and
    // angle are not compared.
    return a.kind == b.kind && a.layer == b.layer && a.datatype == b.datatype && a.width == b.width &&
           a.pathtype == b.pathtype && a.sname == b.sname && a.strans == b.strans && a.columns == b.columns &&
           a.rows == b.rows && a.xy_count == b.xy_count &&
           std::equal(a.xy, a.xy + 8 * size_t(a.xy_count), b.xy);
}

}  // namespace

// Files of several megabytes are walked in stretches at once, from guessed record boundaries;
// the outcome must be that of one walk: the same structures and elements, the same first error.
TEST(GdsParse, LargeFilesWalkedInStretchesGiveTheOneWalkResult) {
    // Structure k gets 16000 + 97k elements, so no two structures have the same size.
    const int kStructures = 7, kCount = 16000;
    Bytes big = library_head();
    std::vector<Bytes> alone;
    for (int k = 0; k < kStructures; ++k) {
        const std::string name = std::string(1, 'S').append(std::to_string(k));
        big_structure(big, name, kCount + 97 * k, k);
        alone.push_back(library_head());
        big_structure(alone.back(), name, kCount + 97 * k, k);
        alone.back().rec(0x04, 0);
    }
    big.rec(0x04, 0);
    ASSERT_GT(big.b.size(), size_t(8) << 20);  // large enough to be walked in stretches

    auto whole = gs::parse(big.b);
    ASSERT_TRUE(whole) << whole.error().message();
    ASSERT_EQ(whole->structures.size(), size_t(kStructures));
    size_t arefs = 0;
    for (int k = 0; k < kStructures; ++k) {
        // Each structure parsed on its own, in a small file, gives the reference elements for
        // structure k of the large one.
        auto one = gs::parse(alone[k].b);  // small: one walk
        ASSERT_TRUE(one);
        const auto& s = whole->structures[k];
        EXPECT_EQ(s.name, std::string(1, 'S').append(std::to_string(k)));
        auto got = whole->elements_of(s);
        auto want = one->elements_of(one->structures[0]);
        ASSERT_EQ(got.size(), want.size()) << k;
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_TRUE(same_element(got[i], want[i])) << "structure " << k << " element " << i;
        }
        auto outline = gs::scan(alone[k].b);
        arefs += outline->arefs.size();
    }
    auto outline = gs::scan(big.b);
    ASSERT_TRUE(outline);
    EXPECT_EQ(outline->arefs.size(), arefs);
    for (size_t i = 0; i < outline->arefs.size(); ++i) {
        // bytes.begin + 2 is the type byte of the AREF's first record, and end - 2 is the type
        // byte of its closing four-byte ENDEL, so each range spans exactly one element.
        EXPECT_EQ(big.b[outline->arefs[i].bytes.begin + 2], 0x0B);
        EXPECT_EQ(big.b[outline->arefs[i].bytes.end - 2], 0x11);
    }

    // Every number of stretches, the joins landing on true and false element starts alike.
    const auto& mid = alone[3].b;
    auto one = gs::scan(mid);
    ASSERT_TRUE(one);
    // pieces runs 2, 5, ..., 59.
    for (size_t pieces = 2; pieces < 60; pieces += 3) {
        auto cut = gs::scan_in_stretches(mid, 1000, pieces, 2);
        ASSERT_TRUE(cut) << pieces;
        ASSERT_EQ(cut->structures.size(), 1u);
        EXPECT_EQ(cut->structures[0].element_count, one->structures[0].element_count) << pieces;
        EXPECT_EQ(cut->arefs.size(), one->arefs.size()) << pieces;
        size_t elements = 0;
        const auto& s = cut->structures[0];
        // Decoding every chunk of the structure must yield as many elements as the scan counted.
        for (uint32_t c = 0; c < s.chunk_count; ++c) {
            gs::decode_elements(mid, cut->chunks[s.first_chunk + c], [&](const gs::Element&) { ++elements; });
        }
        EXPECT_EQ(elements, s.element_count) << pieces;
    }

    // A fault deep inside the file, and a file cut short.
    Bytes bad = library_head();
    size_t offset = 0;
    for (int k = 0; k < kStructures; ++k) {
        // Only structure 5 gets the fault, at element 9000. (9000 + 5) % 5 is 0, a BOUNDARY, so
        // the empty LAYER is written and offset is set.
        big_structure(bad, std::string(1, 'S').append(std::to_string(k)), kCount, k, k == 5 ? 9000 : -1,
                      &offset);
    }
    bad.rec(0x04, 0);
    auto refused = gs::parse(bad.b);
    ASSERT_FALSE(refused);
    // The error must be the first fault in file order, with its exact byte offset, however the
    // file was split.
    EXPECT_EQ(refused.error(), IoError::read_failed("Failed to load GDS file: LAYER record too short at byte offset " +
                                                    std::to_string(offset)))
        << refused.error().message();
    // Dropping the last 4 bytes removes exactly the ENDLIB record, so the error gives the cut
    // length as its offset.
    std::vector<uint8_t> cut(big.b.begin(), big.b.end() - 4);
    auto truncated = gs::parse(cut);
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error(),
              IoError::read_failed("Failed to load GDS file: stream ends without ENDLIB at byte offset " +
                                   std::to_string(cut.size()) + " (truncated file)"))
        << truncated.error().message();
}

namespace {

// The walk of `truth` in `pieces` stretches with its bytes arriving only when asked for and the
// pages beyond them unreadable: 0 when it gives the structures and elements of `whole` and began
// before the last bytes came, else what differed. Meant for a child process: a walk that runs
// ahead of its bytes ends it.
int walk_arriving(const std::vector<uint8_t>& truth, const gs::Library& whole, size_t pieces) {
    // span is n rounded up to whole pages, e.g. n = 10000 with 4096-byte pages gives 12288. All of
    // it starts with no access, so reading a byte before it has arrived faults and ends the child
    // process.
    const size_t n = truth.size(), page = size_t(::sysconf(_SC_PAGESIZE));
    const size_t span = (n + page - 1) / page * page;
    auto* m = static_cast<uint8_t*>(::mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (m == MAP_FAILED) return 2;
    const std::span<const uint8_t> bytes(m, n);
    std::mutex mutex;
    size_t open = 0, least = n;
    // Each call opens the pages up to end, rounded up to a page, and copies the matching bytes of
    // truth. E.g. end = 5000 opens and fills 0 to 8192, and a later end = 11000 copies the last
    // 1808 of the 10000 bytes. least keeps the smallest end ever asked for.
    gs::Arrival arrived = [&](size_t end) {
        // The lock keeps open and least consistent should calls run at once.
        std::lock_guard<std::mutex> lock(mutex);
        least = std::min(least, end);
        const size_t want = std::min(span, (end + page - 1) / page * page);
        // Pages that are already open are never copied again.
        if (want <= open) return;
        ::mprotect(m + open, want - open, PROT_READ | PROT_WRITE);
        std::memcpy(m + open, truth.data() + open, std::min(want, n) - open);
        open = want;
    };
    auto cut = gs::scan_in_stretches(bytes, 500, pieces, 4, &arrived);
    // The exit codes tell which check differed: 2 a failed mapping, 3 the scan or structure count,
    // 4 a name or element count, 5 the elements themselves.
    if (!cut || cut->structures.size() != whole.structures.size()) return 3;
    for (size_t k = 0; k < cut->structures.size(); ++k) {
        const auto& c = cut->structures[k];
        auto want = whole.elements_of(whole.structures[k]);
        if (c.name != whole.structures[k].name || c.element_count != want.size()) return 4;
        size_t i = 0;
        bool same = true;
        // Elements are decoded chunk by chunk and matched in order against the one-walk result,
        // with i counting them across chunks.
        for (uint32_t j = 0; j < c.chunk_count; ++j) {
            gs::decode_elements(bytes, cut->chunks[c.first_chunk + j], [&](const gs::Element& e) {
                same = same && i < want.size() && same_element(e, want[i]);
                ++i;
            });
        }
        if (!same || i != want.size()) return 5;
    }
    // The first stretch waited for little more than its own bytes, not for the whole file.
    return least < std::min(n, n / pieces + (size_t(1) << 17)) ? 0 : 6;
}

}  // namespace

// A file is walked while it is still being read: every stretch may touch only bytes it waited
// for, and the outcome must still be that of one walk.
TEST(GdsParse, BytesStillArrivingAreWalkedOnlyWhereTheyArrived) {
    Bytes s = library_head();
    // Three structures of 3000 elements each.
    for (int k = 0; k < 3; ++k) big_structure(s, std::string(1, 'S').append(std::to_string(k)), 3000, k);
    s.rec(0x04, 0);
    auto whole = gs::parse(s.b);
    ASSERT_TRUE(whole) << whole.error().message();
    for (size_t pieces : {2, 7, 40}) {
        // Each walk runs in a child process. Exit code 0 is the only pass, so a fault from reading
        // a page that is still closed fails the check.
        EXPECT_EXIT(std::_Exit(walk_arriving(s.b, *whole, pieces)), ::testing::ExitedWithCode(0), "")
            << pieces << " pieces";
    }
}
