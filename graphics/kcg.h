// The engine's own KCG image format: a 56-byte header, then two stored parts that unpack
// into consecutive byte ranges of the BGRA pixel block (raw, zlib, Snappy or WebP).
// The two parts are independent so that two workers can unpack them at once.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t KCG_HEADER_SIZE = 56;
enum KcgCompression : uint32_t { KCG_RAW = 0, KCG_ZLIB = 1, KCG_SNAPPY = 2, KCG_WEBP = 3 };
// Job codes of the part routines: JOB_KCG_RAW + compression.
constexpr int32_t JOB_KCG_RAW = 1000;
constexpr int32_t JOB_KCG_ZLIB = 1001;
constexpr int32_t JOB_KCG_SNAPPY = 1002;
constexpr int32_t JOB_KCG_WEBP = 1003;

struct KcgHeader {
    uint8_t magic_ok;  // "KCG" and a 0 byte
    uint32_t width, height;
    uint32_t compression;
    uint32_t unpacked[2];
    uint32_t stored[2];
};

// What both part routines need; each worker writes only its own part and result.
struct KcgJob {
    int32_t code;  // JOB_KCG_RAW + compression
    uint32_t unpacked[2];
    uint32_t stored[2];
    int32_t width, height;
    uint8_t* pixels;      // width * height * 4 bytes (at least)
    const uint8_t* file;  // the whole file; parts start at KCG_HEADER_SIZE
    int32_t result[2];    // 0 the part unpacked to exactly its size
};

// Reads the header (the caller has checked the file holds KCG_HEADER_SIZE bytes).
KcgHeader kcg_read_header(const uint8_t* file);
// Whether the part sizes fit the file and the pixel block (and, for raw parts, each
// part's stored bytes hold its unpacked bytes).
bool kcg_parts_fit(const KcgHeader& h, uint64_t file_size);

// Runs the part of one worker: index 0 part 1, index 1 part 2, others nothing.
void kcg_run_part(KcgJob* job, int worker);
// The part routines by job code (worker index as above).
void job_kcg_part_raw(KcgJob* job, int worker);
void job_kcg_part_zlib(KcgJob* job, int worker);
void job_kcg_part_snappy(KcgJob* job, int worker);
void job_kcg_part_webp(KcgJob* job, int worker);

// Workers available to the two parts, and how the two jobs are handed to workers 0 and 1
// (returning when both are done). Until the worker pool takes over, the parts run one
// after the other on the calling thread.
extern uint8_t g_kcg_workers;
extern void (*g_kcg_post)(KcgJob* job);
void kcg_post_serial(KcgJob* job);
