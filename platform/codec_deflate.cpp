// zlib and Snappy behind the library entries: whole buffers in, whole buffers out.
#include <snappy-c.h>
#include <zlib.h>

#include <cstdint>

// Wraps the one-shot zlib and Snappy calls for int32_t lengths. For compressing and uncompressing,
// *dst_len goes in as the capacity of dst and comes out as the bytes produced, or 0 when the
// library reports an error. Negative lengths are refused before the casts, which would turn them
// into huge unsigned sizes. Results are the libraries' own status codes, with zero for success.
int codec_zlib_uncompress(uint8_t* dst, int32_t* dst_len, const uint8_t* src, int32_t src_len) {
    if (!dst_len || *dst_len < 0 || src_len < 0) return Z_BUF_ERROR;
    uLongf out = static_cast<uLongf>(*dst_len);
    int r = uncompress(dst, &out, src, static_cast<uLong>(src_len));
    *dst_len = r == Z_OK ? static_cast<int32_t>(out) : 0;
    return r;  // Z_DATA_ERROR -3, Z_BUF_ERROR -5 as the callers expect
}

int codec_zlib_compress(uint8_t* dst, int32_t* dst_len, const uint8_t* src, int32_t src_len, int level) {
    if (!dst_len || *dst_len < 0 || src_len < 0) return Z_BUF_ERROR;
    uLongf out = static_cast<uLongf>(*dst_len);
    // A level zlib does not accept comes back as Z_STREAM_ERROR with a length of 0.
    int r = compress2(dst, &out, src, static_cast<uLong>(src_len), level);
    *dst_len = r == Z_OK ? static_cast<int32_t>(out) : 0;
    return r;
}

int32_t codec_snappy_max_length(int32_t n) {
    if (n < 0) return 0;
    size_t m = snappy_max_compressed_length(static_cast<size_t>(n));
    // The bound is larger than n, so it can pass the int32 range: 2000000000 bytes give
    // 2333333365, which is held at INT32_MAX.
    return m > INT32_MAX ? INT32_MAX : static_cast<int32_t>(m);
}

int codec_snappy_compress(const uint8_t* src, int32_t n, uint8_t* dst, int32_t* dst_len) {
    if (!dst_len || *dst_len < 0 || n < 0) return SNAPPY_INVALID_INPUT;
    size_t out = static_cast<size_t>(*dst_len);
    snappy_status s = snappy_compress(reinterpret_cast<const char*>(src), static_cast<size_t>(n),
                                      reinterpret_cast<char*>(dst), &out);
    *dst_len = s == SNAPPY_OK ? static_cast<int32_t>(out) : 0;
    return s;
}

int codec_snappy_uncompressed_length(const uint8_t* src, int32_t n, int32_t* out_len) {
    size_t len = 0;
    if (n < 0 || !out_len) return SNAPPY_INVALID_INPUT;
    snappy_status s = snappy_uncompressed_length(reinterpret_cast<const char*>(src), static_cast<size_t>(n), &len);
    // The length comes from the data's own header and may exceed int32; *out_len is left unwritten
    // on failure.
    if (s != SNAPPY_OK || len > INT32_MAX) return SNAPPY_INVALID_INPUT;
    *out_len = static_cast<int32_t>(len);
    return SNAPPY_OK;
}

int codec_snappy_uncompress(const uint8_t* src, int32_t n, uint8_t* dst, int32_t* dst_len) {
    if (!dst_len || *dst_len < 0 || n < 0) return SNAPPY_INVALID_INPUT;
    size_t out = static_cast<size_t>(*dst_len);
    // snappy_uncompress checks the stated length against the capacity before writing.
    snappy_status s = snappy_uncompress(reinterpret_cast<const char*>(src), static_cast<size_t>(n),
                                        reinterpret_cast<char*>(dst), &out);
    *dst_len = s == SNAPPY_OK ? static_cast<int32_t>(out) : 0;
    return s;
}
