// The engine's own KCG image format: a 56-byte header, then two stored parts that unpack
// into consecutive byte ranges of the BGRA pixel block (raw, zlib, Snappy or WebP).
// The two parts are independent so that two workers can unpack them at once.
#pragma once
#include <cstddef>
#include <cstdint>

#include "graphics/job.h"

constexpr size_t KCG_HEADER_SIZE = 56;
enum KcgCompression : uint32_t { KCG_RAW = 0, KCG_ZLIB = 1, KCG_SNAPPY = 2, KCG_WEBP = 3 };
// The part jobs are JOB_KCG_RAW + compression (graphics/job.h).

struct KcgHeader {
    uint8_t magic_ok;  // "KCG" and a 0 byte
    uint32_t width, height;
    uint32_t compression;
    uint32_t unpacked[2];
    uint32_t stored[2];
};

// What both part routines need; each worker writes only its own part and result.
struct KcgJob {
    uint32_t code;  // JOB_KCG_RAW + compression
    uint32_t unpacked[2];
    uint32_t stored[2];
    uint8_t* pixels;      // the image's width * height * 4 bytes (at least)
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
// The pool's routines (the record's ctx is the KcgJob, its worker index picks the part).
void job_kcg_part_raw(JobRec* rec);
void job_kcg_part_zlib(JobRec* rec);
void job_kcg_part_snappy(JobRec* rec);
void job_kcg_part_webp(JobRec* rec);
// Enters the four routines in the pool's table (the decoder thread's start does it).
void kcg_register_jobs();
