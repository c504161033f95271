// Reading one pack entry on the file reader thread: stored or deflated, checked by its
// murmur2 hash and, when damaged, repaired from its parity record.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/err.h"
#include "core/hash.h"
#include "core/pack.h"
#include "platform/bytes.h"

namespace {

// Buffers come from malloc and may leave through release() into target->data, so they are freed
// with free, not delete.
struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using HeapBytes = std::unique_ptr<uint8_t, FreeDeleter>;

uint8_t* alloc_bytes(uint64_t n) {
    // A zero-byte request still allocates one byte, because malloc(0) may return null and the
    // caller would take that for lack of memory.
    if (n > SIZE_MAX - 1) return nullptr;
    return static_cast<uint8_t*>(std::malloc(n ? size_t(n) : 1));
}

int damaged(const std::string& pack, const char* name) {
    g_pack_last_report = ERR_PACK_DAMAGED;
    err_report_fmt(ERR_PACK_DAMAGED, 1, pack.c_str(), name);
    return -2;
}

int fail(uint32_t code, const char* arg, int result) {
    g_pack_last_report = code;
    err_report_fmt(code, 1, arg);
    return result;
}

}  // namespace

// The output is cleared first and filled only at the very end, so after any failure target->data
// is null and target->size is 0. On success the malloc'd buffer passes to the target.
int fio_read_pack_entry(const char* name, ResFile* target) {
    target->data = nullptr;
    target->size = 0;
    int32_t n = target->pack_number;
    if (n < 0 || n >= g_pack_count) return fail(ERR_PACK_OPEN, "", -3);
    const std::string& shown = g_pack_names[n];
    PackHandle h;
    std::string path = pack_path(n);
    if (pack_file_open(&h, path.c_str()) != 0) return fail(ERR_PACK_OPEN, shown.c_str(), -3);

    // Reading past the end of the pack counts as damage, like a failed hash.
    uint8_t rec[PACK_ENTRY_TAIL];
    if (pack_file_seek(&h, target->entry_pos) != 0 || !pack_file_read(&h, rec, sizeof rec))
        return damaged(shown, name);
    uint8_t comp = rec[0];
    uint64_t size = le_load32(rec + 1);
    uint64_t stored = le_load32(rec + 5);
    uint64_t pos = le_load64(rec + 9);
    uint32_t hash = le_load32(rec + 17);
    if (comp != PACK_COMP_STORED && comp != PACK_COMP_ZLIB) return fail(ERR_PACK_OPEN, shown.c_str(), -3);

    // The bytes that lie in the pack and that the hash covers: the plain data of a stored entry,
    // the compressed data of a deflated one.
    uint64_t covered = comp == PACK_COMP_STORED ? size : stored;
    uint64_t room = pack_file_size(&h);
    // Written as a subtraction after pos is known to be within room, because pos is a 64-bit value
    // from the file and pos + covered could wrap around.
    if (pos > room || covered > room - pos) return damaged(shown, name);
    // Checked before the output is allocated. With 10 stored bytes the largest accepted size is 10
    // * 1032 + 1024 = 11344.
    if (comp == PACK_COMP_ZLIB && size > stored * PACK_MAX_INFLATE_RATIO + PACK_BLOCK_SIZE) return damaged(shown, name);
    if (pack_file_seek(&h, pos) != 0) return damaged(shown, name);

    HeapBytes out(alloc_bytes(size));
    if (!out) return fail(ERR_FILE_READ_MEMORY, name, -3);

    if (comp == PACK_COMP_STORED) {
        if (!pack_file_read(&h, out.get(), size_t(size))) return damaged(shown, name);
        // Must directly follow the read: the handle now stands at the repair record, which the
        // check reads from the current position.
        if (pack_entry_verify_repair(&h, out.get(), size, hash, name) < 0) return damaged(shown, name);
    } else {
        HeapBytes src(alloc_bytes(stored));
        if (!src) return fail(ERR_FILE_READ_MEMORY, name, -3);
        if (!pack_file_read(&h, src.get(), size_t(stored))) return damaged(shown, name);
        bool repaired = false;
        // At most two attempts. The hash is computed only when inflating reports bad data; the
        // block is then repaired in src and inflated once more, and a second failure counts as
        // damage. Inflating does not move the handle, so it still stands at the repair record.
        for (;;) {
            uint64_t got = size;  // room in, bytes out: set afresh for every attempt
            int r = g_pack_inflate(out.get(), &got, src.get(), stored);
            // Fewer bytes than the entry's size would hand back uninitialised memory.
            if (r == 0 && got != size) r = -3;
            if (r == 0) break;
            if (r == -5) return fail(ERR_INFLATE_BUFFER, name, -2);
            if (r != -3) return fail(ERR_INFLATE_MEMORY, name, -2);
            if (repaired) return damaged(shown, name);
            if (pack_entry_verify_repair(&h, src.get(), stored, hash, name) < 0) return damaged(shown, name);
            repaired = true;
        }
    }
    target->data = out.release();
    target->size = static_cast<uint32_t>(size);
    return 0;
}

int pack_entry_verify_repair(PackHandle* h, uint8_t* data, uint64_t count, uint32_t expected_hash,
                             const char* name) {
    (void)name;
    // Intact data returns before the repair record is touched, so the handle then still stands at
    // its start.
    if (hash_murmur2(data, size_t(count)) == expected_hash) return 0;
    uint8_t head[8];
    if (!pack_file_read(h, head, 4)) return -1;
    // Only a full parity block over exactly this entry's blocks can rebuild anything.
    if (le_load32(head) != PACK_BLOCK_SIZE) return -1;
    if (!pack_file_read(h, head + 4, 4)) return -1;
    // Rounds up: 2500 bytes make 3 blocks, the last one 452 bytes long, with 6 bytes of checks.
    uint64_t blocks = (count + PACK_BLOCK_SIZE - 1) / PACK_BLOCK_SIZE;
    if (le_load32(head + 4) != blocks) return -1;
    std::vector<uint8_t> checks(size_t(blocks) * 2);
    uint8_t parity[PACK_BLOCK_SIZE];
    if (!pack_file_read(h, checks.data(), checks.size()) || !pack_file_read(h, parity, sizeof parity)) return -1;

    // first_acc decides which bytes differ from the parity; acc follows every rebuilt
    // byte, so "the other blocks" always means their current contents.
    uint8_t first_acc[PACK_BLOCK_SIZE] = {};
    // XOR of all blocks as read, column by column. A short last block adds nothing to the columns
    // past its end, as if padded with zeros.
    for (uint64_t i = 0; i < count; ++i) first_acc[i % PACK_BLOCK_SIZE] ^= data[i];
    uint8_t acc[PACK_BLOCK_SIZE];
    std::memcpy(acc, first_acc, sizeof acc);
    for (uint64_t j = 0; j < blocks; ++j) {
        uint8_t* block = data + j * PACK_BLOCK_SIZE;
        uint64_t len = std::min<uint64_t>(PACK_BLOCK_SIZE, count - j * PACK_BLOCK_SIZE);
        // Blocks whose low 16 CRC bits match are taken as good and left alone.
        if ((hash_crc32(block, size_t(len)) & 0xFFFF) == le_load16(checks.data() + j * 2)) continue;
        for (uint64_t k = 0; k < len; ++k) {
            if (parity[k] == first_acc[k]) continue;
            // XOR removes this block from the total, and what the parity then lacks is the missing
            // byte. With parity 0x5A, acc 0x4A and a block byte of 0x21, others is 0x6B, the
            // rebuilt byte 0x31 and acc becomes 0x5A, equal to the parity. A second failing block
            // therefore gets its own byte back unchanged in that column.
            uint8_t others = static_cast<uint8_t>(acc[k] ^ block[k]);
            uint8_t rebuilt = static_cast<uint8_t>(parity[k] ^ others);
            acc[k] = static_cast<uint8_t>(others ^ rebuilt);
            block[k] = rebuilt;
        }
    }
    // The full hash has the last word, since one parity block cannot restore two blocks damaged in
    // the same column and 16 CRC bits can match by chance.
    return hash_murmur2(data, size_t(count)) == expected_hash ? 1 : -1;
}
