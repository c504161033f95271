// KCG files: header checks, then the two parts on workers 0 and 1, or one after the other
// on the decoder thread when there is a single worker. Both ways give the same pixels and
// the same messages.
#include <cstring>

#include "core/err.h"
#include "core/codecs.h"
#include "graphics/img_decode.h"
#include "graphics/kcg.h"
#include "graphics/kern.h"
#include "platform/bytes.h"

namespace {

// Turns a KCG file into image pixels by checking its header, sizing the image and unpacking two
// parts side by side into one block. img_decode_kcg fills a single KcgJob that both parts read,
// and each part writes only its own byte range and its own result slot. With two or more workers
// the parts go through the pool's job routines; otherwise kcg_run_part picks the same part
// functions by code. The results are read only after both parts have run. kcg_register_jobs has to
// run before the pool can be given these codes.
uint8_t* part_dst(KcgJob* job, int worker) { return job->pixels + (worker == 0 ? 0 : job->unpacked[0]); }
// Part 2 follows part 1 directly: with stored sizes 1000 and 500 it starts at file byte 1056.
const uint8_t* part_src(const KcgJob* job, int worker) {
    return job->file + KCG_HEADER_SIZE + (worker == 0 ? 0 : job->stored[0]);
}

// What the one-worker path always showed: zlib names the part, Snappy names part 1.
const char* failure_text(uint32_t code, int part) {
    if (code == JOB_KCG_SNAPPY || part == 0) return "Uncompress Status Error 1.";
    return "Uncompress Status Error 2.";
}

}  // namespace

// Only reads the fields: a wrong magic is recorded in magic_ok, and the sizes stay unchecked until
// kcg_parts_fit.
KcgHeader kcg_read_header(const uint8_t* f) {
    KcgHeader h;
    h.magic_ok = f[0] == 'K' && f[1] == 'C' && f[2] == 'G' && f[3] == 0;
    h.width = le_load32(f + 4);
    h.height = le_load32(f + 8);
    h.compression = le_load32(f + 16);
    h.unpacked[0] = le_load32(f + 32);
    h.stored[0] = le_load32(f + 36);
    h.unpacked[1] = le_load32(f + 48);
    h.stored[1] = le_load32(f + 52);
    return h;
}

// The sums are made in 64 bits so two large sizes cannot wrap round to a small one. For a 100 x 50
// image the block is 20000 bytes: parts of 12000 and 8000 fit, 12000 and 8001 do not.
bool kcg_parts_fit(const KcgHeader& h, uint64_t file_size) {
    const uint64_t block = uint64_t(h.width) * h.height * 4;
    if (uint64_t(h.unpacked[0]) + h.unpacked[1] > block) return false;
    // The header size is tested first, as the unsigned subtraction would wrap for a shorter file.
    if (file_size < KCG_HEADER_SIZE || uint64_t(h.stored[0]) + h.stored[1] > file_size - KCG_HEADER_SIZE) return false;
    // A raw part is copied by its unpacked size, so fewer stored bytes would make the copy read
    // past the part.
    if (h.compression == KCG_RAW && (h.unpacked[0] > h.stored[0] || h.unpacked[1] > h.stored[1])) return false;
    return true;
}

static void kcg_part_raw(KcgJob* job, int worker) {
    g_kern_table.kern_copy(part_dst(job, worker), part_src(job, worker), job->unpacked[worker]);
    job->result[worker] = 0;
}

static void kcg_part_zlib(KcgJob* job, int worker) {
    // Goes in as the room available and comes back as the bytes written. If the header says 12000
    // and the codec succeeds with 11990, the result is -1; a codec error keeps its own code.
    int32_t n = int32_t(job->unpacked[worker]);
    int r = g_zlib_uncompress(part_dst(job, worker), &n, part_src(job, worker), int32_t(job->stored[worker]));
    // A part that yields fewer bytes than its header says would shift the other part.
    job->result[worker] = (r == 0 && uint32_t(n) == job->unpacked[worker]) ? 0 : (r ? r : -1);
}

static void kcg_part_snappy(KcgJob* job, int worker) {
    int32_t n = int32_t(job->unpacked[worker]);
    // Takes the source first and the destination second, the reverse of the zlib call.
    int r = g_snappy_fn.uncompress(part_src(job, worker), int32_t(job->stored[worker]), part_dst(job, worker), &n);
    job->result[worker] = (r == 0 && uint32_t(n) == job->unpacked[worker]) ? 0 : (r ? r : -1);
}

static void kcg_part_webp(KcgJob* job, int worker) {
    const uint8_t* src = part_src(job, worker);
    const int32_t size = int32_t(job->stored[worker]);
    // The sizes come from the WebP data itself, not the KCG header, so they are checked before
    // decoding: for a 12000-byte part, 100 x 30 fits exactly and 100 x 31 is refused.
    int32_t w = 0, h = 0;
    // The part's own image must fit inside its own range of the pixel block.
    if (g_webp_fn.info(src, size, &w, &h) != 0 || w <= 0 || h <= 0 ||
        uint64_t(w) * uint64_t(h) * 4 > job->unpacked[worker]) {
        job->result[worker] = -1;
        return;
    }
    job->result[worker] = g_webp_fn.decode(src, part_dst(job, worker), size, w, h) == 0 ? 0 : -1;
}

// An unknown worker or code leaves the result as it was, which is the -1 img_decode_kcg put there.
void kcg_run_part(KcgJob* job, int worker) {
    if (worker != 0 && worker != 1) return;
    switch (job->code) {
        case JOB_KCG_RAW: kcg_part_raw(job, worker); break;
        case JOB_KCG_ZLIB: kcg_part_zlib(job, worker); break;
        case JOB_KCG_SNAPPY: kcg_part_snappy(job, worker); break;
        case JOB_KCG_WEBP: kcg_part_webp(job, worker); break;
        default: break;
    }
}

// Workers other than 0 and 1 have no part.
static void run_on_worker(JobRec* rec, void (*part)(KcgJob*, int)) {
    // A record without a context is ignored as well, leaving the results untouched.
    if (rec && rec->ctx && (rec->index == 0 || rec->index == 1)) part(static_cast<KcgJob*>(rec->ctx), rec->index);
}
void job_kcg_part_raw(JobRec* rec) { run_on_worker(rec, kcg_part_raw); }
void job_kcg_part_zlib(JobRec* rec) { run_on_worker(rec, kcg_part_zlib); }
void job_kcg_part_snappy(JobRec* rec) { run_on_worker(rec, kcg_part_snappy); }
void job_kcg_part_webp(JobRec* rec) { run_on_worker(rec, kcg_part_webp); }

void kcg_register_jobs() {
    job_register(JOB_KCG_RAW, job_kcg_part_raw);
    job_register(JOB_KCG_ZLIB, job_kcg_part_zlib);
    job_register(JOB_KCG_SNAPPY, job_kcg_part_snappy);
    job_register(JOB_KCG_WEBP, job_kcg_part_webp);
}

int img_decode_kcg(const ResFile* file, ObjAttr* image, const char* name) {
    img_decode_taken();
    const char* n = name ? name : "";
    // The upper bound is the largest int32_t, because the codecs take their sizes as int32_t.
    if (file->size < KCG_HEADER_SIZE || file->size > 0x7FFFFFFFu) {
        err_msgbox("", "File Check Error.");
        return -1;
    }
    const KcgHeader h = kcg_read_header(file->data);
    if (!h.magic_ok) err_msgbox("", "File Check Error.");  // and decoding goes on
    if (h.width > uint32_t(PIXBUF_MAX_WIDTH) || h.height > uint32_t(PIXBUF_MAX_WIDTH) || h.width == 0 ||
        h.height == 0) {
        err_report_fmt(IMG_ERR_TOO_LARGE, 1, n);
        return -1;
    }
    // An unknown compression skips this check, since its part sizes are never used.
    if (h.compression <= KCG_WEBP && !kcg_parts_fit(h, file->size)) {
        err_msgbox("", "File Check Error.");
        return -1;
    }
    // Comes after the header checks, so a file they refuse leaves the image's pixels alone.
    if (img_set_pixels(image, int32_t(h.width), int32_t(h.height), n) != 0) return -1;
    image->has_alpha = 1;
    if (h.compression > KCG_WEBP) return 0;  // nothing to unpack: the image stays blank

    KcgJob job;
    std::memset(&job, 0, sizeof job);
    // Relies on the four job codes being consecutive and in the order of KcgCompression.
    job.code = JOB_KCG_RAW + h.compression;
    for (int i = 0; i < 2; ++i) {
        job.unpacked[i] = h.unpacked[i];
        job.stored[i] = h.stored[i];
        // Starts as failed, so a part that never runs is reported and not taken for success.
        job.result[i] = -1;
    }
    job.pixels = image->pixels;
    job.file = file->data;
    // Two workers are needed because part 2 is only ever done by worker 1.
    if (g_worker_count >= 2) {
        JobRec recs[2] = {};
        for (int i = 0; i < 2; ++i) {
            recs[i].code = job.code;
            recs[i].ctx = &job;
        }
        // The job and records live on this stack frame and the results are read straight after, so
        // this depends on job_post returning only when both parts are done.
        job_post(recs, 2);
    } else {
        kcg_run_part(&job, 0);
        kcg_run_part(&job, 1);
    }
    // Part 1 is looked at first and the loop stops at the first failure, so two failed parts still
    // show one message.
    for (int i = 0; i < 2; ++i) {
        if (job.result[i] != 0) {
            err_msgbox(nullptr, failure_text(job.code, i));
            return -1;
        }
    }
    return 0;
}
