// The serialized form's costs: encoding a collection into a buffer (ConvertToBuffer) and
// decoding it into an empty one (ConvertFromBuffer), run beside msgpack-c (pack, and unpack into
// its object tree), libbson (append, and bson_iter over every field) and memcpy of the bytes
// our encoding produces, on three data sets:
//   typical  the 16-slot message of QzBenchFrames.h
//   large    a frame holding one 1 MiB Buff
//   wide     an array of 1000 frames {"id" Long i, "name" String "item-i", "price" Double i*1.5}
//   typical6 the typical message again, the other libraries holding the date as six named
//            16-bit fields (a map or document of "year" to "second") instead of their compact
//            forms of it; ours is the same Date slot
// Each benchmark is named <Encode|Decode|Copy>/<data set>/<library>; bytes/s counts the bytes
// of that library's own encoding. Our decoders also count the malloc calls of a decode, per
// decode and per decoded record (a frame of the wide array, or the whole typical frame).
// scripts/serialize-ratios.py prints the time ratios ours/theirs.
#include <benchmark/benchmark.h>
#include <bson/bson.h>
#include <msgpack.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "QzBenchFrames.h"

// Every malloc of the process passes here, the kit's libraries' included, so that a benchmark
// can count the calls made while it runs.
std::atomic<long> g_nMallocs{0};

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);

void* malloc(size_t n)
{
    g_nMallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}

void* calloc(size_t n, size_t nSize)
{
    g_nMallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, nSize);
}

void* realloc(void* p, size_t n)
{
    g_nMallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
}

namespace {

const long kLargeBytes = 1L << 20;
const long kWideItems = 1000;

// ---------------------------------------------------------------------------------------------
// The data sets as the baselines see them: plain records holding the same values as the
// collections.

struct STypical {
    std::string customer = "ACME Industrial Supplies Ltd";
    int32_t orderId = 4711;
    int32_t priority = 3;
    double amount = 12345.678;
    std::string currency = "EUR";
    int16_t created[6] = {2026, 12, 21, 7, 5, 0};
    int64_t createdMs = 1797836700000LL;  // the same moment for bson's date-time
    bool express = true;
    std::string note = "deliver to dock 7 before noon";
    float weight = 12.5f;
    uint8_t code = 200;
    int16_t qty = -5;
    int32_t lines[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    std::string street = "12 Harbour Road";
    std::string city = "Portsmouth";
    std::string zip = "PO1 3AX";
    std::string country = "UK";
    std::vector<uint8_t> blob;
    std::string tag1 = "alpha";
    std::string tag2 = "beta";

    STypical() : blob(256)
    {
        for (int i = 0; i < 256; ++i)
            blob[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    }
};

struct SWideItem {
    int32_t id;
    std::string name;
    double price;
};

std::vector<SWideItem> MakeWideItems()
{
    std::vector<SWideItem> items;
    for (long i = 0; i < kWideItems; ++i)
        items.push_back({static_cast<int32_t>(i), "item-" + std::to_string(i), static_cast<double>(i) * 1.5});
    return items;
}

const STypical& Typical()
{
    static const STypical s_typical;
    return s_typical;
}

const std::vector<SWideItem>& WideItems()
{
    static const std::vector<SWideItem> s_items = MakeWideItems();
    return s_items;
}

const std::vector<uint8_t>& LargeBytes()
{
    static const std::vector<uint8_t> s_bytes = [] {
        std::vector<uint8_t> v(kLargeBytes);
        for (long i = 0; i < kLargeBytes; ++i)
            v[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 131);
        return v;
    }();
    return s_bytes;
}

// bytes/s of the benchmark's own encoding, and that encoding's size.
void SetByteCounters(benchmark::State& state, long nBytes)
{
    state.SetBytesProcessed(state.iterations() * nBytes);
    state.counters["encoded_bytes"] = static_cast<double>(nBytes);
}

// ---------------------------------------------------------------------------------------------
// Our collections.

long BuildLarge(CQzFrame& frame)
{
    const std::vector<uint8_t>& bytes = LargeBytes();
    return frame.SetBuff("data", CQzBuffer(bytes.data(), static_cast<long>(bytes.size())));
}

long BuildWide(CQzArray& array)
{
    long n = qzSuccess;
    for (const SWideItem& item : WideItems()) {
        CQzFrame frame;
        QzKeepFirstFailure(n, frame.SetLong("id", static_cast<long>(item.id)));
        QzKeepFirstFailure(n, frame.SetString("name", item.name.c_str()));
        QzKeepFirstFailure(n, frame.SetDouble("price", item.price));
        QzKeepFirstFailure(n, array.Add(frame));
    }
    return n;
}

enum EDataSet { eTypical, eLarge, eWide, eTypicalNamedDate };
const char* const kDataSetNames[] = {"typical", "large", "wide", "typical6"};

// One collection per data set, built once; a failure is reported by every benchmark using it.
struct SQzSet {
    CQzFrame typical;
    CQzFrame large;
    CQzArray wide;
    long nError = qzSuccess;

    SQzSet()
    {
        QzKeepFirstFailure(nError, QzBuildTypicalFrame(typical));
        QzKeepFirstFailure(nError, BuildLarge(large));
        QzKeepFirstFailure(nError, BuildWide(wide));
    }

    CQzCollection& Get(EDataSet e)
    {
        if (e == eTypical || e == eTypicalNamedDate)
            return typical;
        return e == eLarge ? static_cast<CQzCollection&>(large) : wide;
    }
};

SQzSet& QzSet()
{
    static SQzSet s_set;
    return s_set;
}

// The encoding of a data set, made once; empty when the conversion fails.
const CQzBuffer& QzEncoded(EDataSet e)
{
    static CQzBuffer s_encoded[4];
    if (s_encoded[e].GetLength() <= 0)
        QzSet().Get(e).ConvertToBuffer(s_encoded[e]);
    return s_encoded[e];
}

void QzEncode(benchmark::State& state, EDataSet e)
{
    CQzCollection& source = QzSet().Get(e);
    if (QzSet().nError != qzSuccess)
        return state.SkipWithError("building the data sets failed");
    long nBytes = 0;
    for (auto _ : state) {
        CQzBuffer out;
        if (source.ConvertToBuffer(out) != qzSuccess)
            return state.SkipWithError("ConvertToBuffer failed");
        nBytes = out.GetLength();
        benchmark::DoNotOptimize(out.GetData());
    }
    SetByteCounters(state, nBytes);
}

// Decoding builds a fresh collection of the data set's kind, as a receiver does.
template <typename TCollection>
void QzDecodeInto(benchmark::State& state, EDataSet e)
{
    const CQzBuffer& in = QzEncoded(e);
    if (in.GetLength() <= 0)
        return state.SkipWithError("ConvertToBuffer failed");
    long nCount = QzSet().Get(e).GetCount();
    long nMallocsBefore = g_nMallocs.load(std::memory_order_relaxed);
    for (auto _ : state) {
        TCollection target;
        if (target.ConvertFromBuffer(in) != qzSuccess || target.GetCount() != nCount)
            return state.SkipWithError("ConvertFromBuffer failed");
        benchmark::DoNotOptimize(target.GetData());
    }
    SetByteCounters(state, in.GetLength());
    double fMallocs = static_cast<double>(g_nMallocs.load(std::memory_order_relaxed) - nMallocsBefore) /
                      static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
    state.counters["mallocs"] = fMallocs;
    state.counters["mallocs_per_record"] = fMallocs / (e == eWide ? static_cast<double>(nCount) : 1.0);
}

void QzDecode(benchmark::State& state, EDataSet e)
{
    if (e == eWide)
        return QzDecodeInto<CQzArray>(state, e);
    QzDecodeInto<CQzFrame>(state, e);
}

// memcpy of our encoding into a buffer allocated once: the ceiling of any byte copy.
void MemcpyCopy(benchmark::State& state, EDataSet e)
{
    const CQzBuffer& in = QzEncoded(e);
    if (in.GetLength() <= 0)
        return state.SkipWithError("ConvertToBuffer failed");
    std::vector<char> out(static_cast<size_t>(in.GetLength()));
    for (auto _ : state) {
        std::memcpy(out.data(), in.GetData(), out.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetByteCounters(state, in.GetLength());
}

// ---------------------------------------------------------------------------------------------
// msgpack-c: maps with string keys, the date as an array of its six fields (as our form holds
// it), Buffs as bin.

void MpStr(msgpack_packer& pk, const char* psz, size_t n)
{
    msgpack_pack_str(&pk, n);
    msgpack_pack_str_body(&pk, psz, n);
}

void MpStr(msgpack_packer& pk, const char* psz)
{
    MpStr(pk, psz, std::strlen(psz));
}

void MpStr(msgpack_packer& pk, const std::string& s)
{
    MpStr(pk, s.data(), s.size());
}

void MpBin(msgpack_packer& pk, const void* p, size_t n)
{
    msgpack_pack_bin(&pk, n);
    msgpack_pack_bin_body(&pk, p, n);
}

const char* const kDateFieldNames[6] = {"year", "month", "day", "hour", "minute", "second"};

// The six fields as an array, or with bNamed as a map of their names.
void MpPackDateFields(msgpack_packer& pk, const int16_t* pFields, bool bNamed)
{
    if (bNamed)
        msgpack_pack_map(&pk, 6);
    else
        msgpack_pack_array(&pk, 6);
    for (int i = 0; i < 6; ++i) {
        if (bNamed)
            MpStr(pk, kDateFieldNames[i]);
        msgpack_pack_int16(&pk, pFields[i]);
    }
}

void MpPackTypicalWith(msgpack_packer& pk, bool bNamedDate)
{
    const STypical& t = Typical();
    msgpack_pack_map(&pk, 16);
    MpStr(pk, "customer"); MpStr(pk, t.customer);
    MpStr(pk, "order_id"); msgpack_pack_int32(&pk, t.orderId);
    MpStr(pk, "priority"); msgpack_pack_int32(&pk, t.priority);
    MpStr(pk, "amount"); msgpack_pack_double(&pk, t.amount);
    MpStr(pk, "currency"); MpStr(pk, t.currency);
    MpStr(pk, "created"); MpPackDateFields(pk, t.created, bNamedDate);
    MpStr(pk, "express"); msgpack_pack_true(&pk);
    MpStr(pk, "note"); MpStr(pk, t.note);
    MpStr(pk, "weight"); msgpack_pack_float(&pk, t.weight);
    MpStr(pk, "code"); msgpack_pack_uint8(&pk, t.code);
    MpStr(pk, "qty"); msgpack_pack_int16(&pk, t.qty);
    MpStr(pk, "lines"); msgpack_pack_array(&pk, 10);
    for (int32_t line : t.lines)
        msgpack_pack_int32(&pk, line);
    MpStr(pk, "address"); msgpack_pack_map(&pk, 4);
    MpStr(pk, "street"); MpStr(pk, t.street);
    MpStr(pk, "city"); MpStr(pk, t.city);
    MpStr(pk, "zip"); MpStr(pk, t.zip);
    MpStr(pk, "country"); MpStr(pk, t.country);
    MpStr(pk, "blob"); MpBin(pk, t.blob.data(), t.blob.size());
    MpStr(pk, "tag1"); MpStr(pk, t.tag1);
    MpStr(pk, "tag2"); MpStr(pk, t.tag2);
}

void MpPackTypical(msgpack_packer& pk)
{
    MpPackTypicalWith(pk, false);
}

void MpPackTypicalNamedDate(msgpack_packer& pk)
{
    MpPackTypicalWith(pk, true);
}

void MpPackLarge(msgpack_packer& pk)
{
    msgpack_pack_map(&pk, 1);
    MpStr(pk, "data");
    MpBin(pk, LargeBytes().data(), LargeBytes().size());
}

void MpPackWide(msgpack_packer& pk)
{
    msgpack_pack_array(&pk, WideItems().size());
    for (const SWideItem& item : WideItems()) {
        msgpack_pack_map(&pk, 3);
        MpStr(pk, "id"), msgpack_pack_int32(&pk, item.id);
        MpStr(pk, "name"), MpStr(pk, item.name);
        MpStr(pk, "price"), msgpack_pack_double(&pk, item.price);
    }
}

void MpPack(msgpack_sbuffer& sbuf, EDataSet e)
{
    static void (*const s_pack[])(msgpack_packer&) = {MpPackTypical, MpPackLarge, MpPackWide,
                                                      MpPackTypicalNamedDate};
    msgpack_packer pk;
    msgpack_packer_init(&pk, &sbuf, msgpack_sbuffer_write);
    s_pack[e](pk);
}

void MsgpackEncode(benchmark::State& state, EDataSet e)
{
    size_t nBytes = 0;
    for (auto _ : state) {
        msgpack_sbuffer sbuf;
        msgpack_sbuffer_init(&sbuf);
        MpPack(sbuf, e);
        nBytes = sbuf.size;
        benchmark::DoNotOptimize(sbuf.data);
        msgpack_sbuffer_destroy(&sbuf);
    }
    SetByteCounters(state, static_cast<long>(nBytes));
}

void MsgpackDecode(benchmark::State& state, EDataSet e)
{
    msgpack_sbuffer sbuf;
    msgpack_sbuffer_init(&sbuf);
    MpPack(sbuf, e);
    for (auto _ : state) {
        msgpack_unpacked result;
        msgpack_unpacked_init(&result);
        size_t nOffset = 0;
        if (msgpack_unpack_next(&result, sbuf.data, sbuf.size, &nOffset) != MSGPACK_UNPACK_SUCCESS) {
            msgpack_unpacked_destroy(&result);
            break;
        }
        benchmark::DoNotOptimize(result.data.via.map.size);
        msgpack_unpacked_destroy(&result);
    }
    SetByteCounters(state, static_cast<long>(sbuf.size));
    msgpack_sbuffer_destroy(&sbuf);
}

// ---------------------------------------------------------------------------------------------
// libbson: documents with the same keys; the date as a BSON date-time, Byte and Short as int32,
// Float as double (BSON has no narrower types), arrays with their "0", "1"... keys.

void BsonKey(uint32_t i, char* pszKey, size_t nSize, const char** ppszKey)
{
    bson_uint32_to_string(i, ppszKey, pszKey, nSize);
}

// The typical message, its date as a BSON date-time or with bNamedDate as a document of the
// six fields.
void BsonBuildTypicalWith(bson_t& doc, bool bNamedDate)
{
    const STypical& t = Typical();
    BSON_APPEND_UTF8(&doc, "customer", t.customer.c_str());
    BSON_APPEND_INT32(&doc, "order_id", t.orderId);
    BSON_APPEND_INT32(&doc, "priority", t.priority);
    BSON_APPEND_DOUBLE(&doc, "amount", t.amount);
    BSON_APPEND_UTF8(&doc, "currency", t.currency.c_str());
    if (bNamedDate) {
        bson_t date;
        BSON_APPEND_DOCUMENT_BEGIN(&doc, "created", &date);
        for (int i = 0; i < 6; ++i)
            bson_append_int32(&date, kDateFieldNames[i], -1, t.created[i]);
        bson_append_document_end(&doc, &date);
    } else {
        BSON_APPEND_DATE_TIME(&doc, "created", t.createdMs);
    }
    BSON_APPEND_BOOL(&doc, "express", t.express);
    BSON_APPEND_UTF8(&doc, "note", t.note.c_str());
    BSON_APPEND_DOUBLE(&doc, "weight", t.weight);
    BSON_APPEND_INT32(&doc, "code", t.code);
    BSON_APPEND_INT32(&doc, "qty", t.qty);
    bson_t child;
    BSON_APPEND_ARRAY_BEGIN(&doc, "lines", &child);
    char szKey[16];
    const char* pszKey = nullptr;
    for (uint32_t i = 0; i < 10; ++i) {
        BsonKey(i, szKey, sizeof(szKey), &pszKey);
        bson_append_int32(&child, pszKey, -1, t.lines[i]);
    }
    bson_append_array_end(&doc, &child);
    BSON_APPEND_DOCUMENT_BEGIN(&doc, "address", &child);
    BSON_APPEND_UTF8(&child, "street", t.street.c_str());
    BSON_APPEND_UTF8(&child, "city", t.city.c_str());
    BSON_APPEND_UTF8(&child, "zip", t.zip.c_str());
    BSON_APPEND_UTF8(&child, "country", t.country.c_str());
    bson_append_document_end(&doc, &child);
    BSON_APPEND_BINARY(&doc, "blob", BSON_SUBTYPE_BINARY, t.blob.data(),
                       static_cast<uint32_t>(t.blob.size()));
    BSON_APPEND_UTF8(&doc, "tag1", t.tag1.c_str());
    BSON_APPEND_UTF8(&doc, "tag2", t.tag2.c_str());
}

void BsonBuildTypical(bson_t& doc)
{
    BsonBuildTypicalWith(doc, false);
}

void BsonBuildTypicalNamedDate(bson_t& doc)
{
    BsonBuildTypicalWith(doc, true);
}

void BsonBuildLarge(bson_t& doc)
{
    BSON_APPEND_BINARY(&doc, "data", BSON_SUBTYPE_BINARY, LargeBytes().data(),
                       static_cast<uint32_t>(LargeBytes().size()));
}

// The top level of a BSON stream is a document; the array's elements are its "0", "1"... keys.
void BsonBuildWide(bson_t& doc)
{
    char szKey[16];
    const char* pszKey = nullptr;
    uint32_t i = 0;
    for (const SWideItem& item : WideItems()) {
        BsonKey(i++, szKey, sizeof(szKey), &pszKey);
        bson_t child;
        bson_append_document_begin(&doc, pszKey, -1, &child);
        BSON_APPEND_INT32(&child, "id", item.id);
        bson_append_utf8(&child, "name", -1, item.name.data(), static_cast<int>(item.name.size()));
        BSON_APPEND_DOUBLE(&child, "price", item.price);
        bson_append_document_end(&doc, &child);
    }
}

void BsonBuild(bson_t& doc, EDataSet e)
{
    static void (*const s_build[])(bson_t&) = {BsonBuildTypical, BsonBuildLarge, BsonBuildWide,
                                               BsonBuildTypicalNamedDate};
    s_build[e](doc);
}

void BsonEncode(benchmark::State& state, EDataSet e)
{
    uint32_t nBytes = 0;
    for (auto _ : state) {
        bson_t doc;
        bson_init(&doc);
        BsonBuild(doc, e);
        nBytes = doc.len;
        benchmark::DoNotOptimize(bson_get_data(&doc));
        bson_destroy(&doc);
    }
    SetByteCounters(state, nBytes);
}

// Visits every field at every depth and reads its value; returns a sum of what was read.
int64_t BsonVisit(bson_iter_t& it)
{
    int64_t nSum = 0;
    while (bson_iter_next(&it)) {
        nSum += static_cast<int64_t>(std::strlen(bson_iter_key(&it)));
        switch (bson_iter_type(&it)) {
        case BSON_TYPE_UTF8: {
            uint32_t nLen = 0;
            bson_iter_utf8(&it, &nLen);
            nSum += nLen;
            break;
        }
        case BSON_TYPE_INT32:
            nSum += bson_iter_int32(&it);
            break;
        case BSON_TYPE_DOUBLE:
            nSum += static_cast<int64_t>(bson_iter_double(&it));
            break;
        case BSON_TYPE_BOOL:
            nSum += bson_iter_bool(&it);
            break;
        case BSON_TYPE_DATE_TIME:
            nSum += bson_iter_date_time(&it);
            break;
        case BSON_TYPE_BINARY: {
            uint32_t nLen = 0;
            const uint8_t* pData = nullptr;
            bson_iter_binary(&it, nullptr, &nLen, &pData);
            nSum += nLen;
            break;
        }
        case BSON_TYPE_DOCUMENT:
        case BSON_TYPE_ARRAY: {
            bson_iter_t child;
            if (bson_iter_recurse(&it, &child))
                nSum += BsonVisit(child);
            break;
        }
        default:
            break;
        }
    }
    return nSum;
}

void BsonDecode(benchmark::State& state, EDataSet e)
{
    bson_t built;
    bson_init(&built);
    BsonBuild(built, e);
    const uint8_t* pData = bson_get_data(&built);
    uint32_t nBytes = built.len;
    for (auto _ : state) {
        bson_t doc;
        bson_iter_t it;
        if (!bson_init_static(&doc, pData, nBytes) || !bson_iter_init(&it, &doc))
            break;
        benchmark::DoNotOptimize(BsonVisit(it));
    }
    SetByteCounters(state, nBytes);
    bson_destroy(&built);
}

// ---------------------------------------------------------------------------------------------

typedef void (*BenchFn)(benchmark::State&, EDataSet);

struct SBench {
    const char* pszOperation;
    const char* pszLibrary;
    BenchFn fn;
};

const SBench kBenches[] = {
    {"Encode", "qz", QzEncode},           {"Encode", "msgpack", MsgpackEncode},
    {"Encode", "bson", BsonEncode},       {"Decode", "qz", QzDecode},
    {"Decode", "msgpack", MsgpackDecode}, {"Decode", "bson", BsonDecode},
    {"Copy", "memcpy", MemcpyCopy},
};

// Registered side by side per data set, so that one run compares them under the same load.
const bool s_registered = [] {
    for (int e = eTypical; e <= eTypicalNamedDate; ++e) {
        for (const SBench& b : kBenches) {
            std::string name = std::string(b.pszOperation) + "/" + kDataSetNames[e] + "/" + b.pszLibrary;
            benchmark::RegisterBenchmark(name.c_str(), b.fn, static_cast<EDataSet>(e));
        }
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
