// Files a compiler may write in forms the writer does not: label buckets in any order,
// command tables of other lengths, scripts without instructions. The loaders take
// what the lookups can use and refuse only what they cannot.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/hash.h"
#include "platform/bytes.h"
#include "script/vars.h"
#include "tests/script/flow_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes& b, uint32_t v) {
    uint8_t w[4];
    le_store32(w, v);
    b.insert(b.end(), w, w + 4);
}

struct Label {
    std::string name;
    int32_t instr;
    uint16_t script;
    uint8_t if_depth, loop_depth;
};

// The labels of a label file, in file order.
std::vector<Label> read_labels(const Bytes& f) {
    std::vector<Label> out;
    uint32_t count = le_load32(&f[8]);
    size_t p = 1036;
    for (uint32_t i = 0; i < count; ++i) {
        Label l;
        uint8_t len = f[p];
        l.name.assign(reinterpret_cast<const char*>(&f[p + 1]), len);
        p += 1 + len + 4;  // the hash is computed again below
        l.instr = static_cast<int32_t>(le_load32(&f[p]));
        l.script = le_load16(&f[p + 4]);
        l.if_depth = f[p + 6];
        l.loop_depth = f[p + 7];
        p += 8;
        out.push_back(l);
    }
    return out;
}

// A label file byte by byte: +8 count, +12 256 bucket starts, then per label its name
// length, name, hash, instruction, script and the two block depths.
Bytes label_file(const std::vector<Label>& labels, const int32_t (&buckets)[256]) {
    Bytes f(8, 0);
    put32(f, static_cast<uint32_t>(labels.size()));
    for (int32_t b : buckets) put32(f, static_cast<uint32_t>(b));
    for (const Label& l : labels) {
        f.push_back(static_cast<uint8_t>(l.name.size()));
        f.insert(f.end(), l.name.begin(), l.name.end());
        put32(f, hash_murmur2(l.name.data(), l.name.size()));
        put32(f, static_cast<uint32_t>(l.instr));
        f.push_back(static_cast<uint8_t>(l.script));
        f.push_back(static_cast<uint8_t>(l.script >> 8));
        f.push_back(l.if_depth);
        f.push_back(l.loop_depth);
    }
    return f;
}

uint32_t top_byte(const Label& l) { return hash_murmur2(l.name.data(), l.name.size()) >> 24; }

class Foreign : public FlowTest {};

const char* const k_label_game =
    "str where = \"third\"\n"
    "script main\n"
    "*SYSTEM_START\n"
    "  goto *first\n"
    "  note 9\n"
    "*first\n"
    "  note 1\n"
    "  call *second\n"
    "  goto where\n"
    "*second\n"
    "  note 2\n"
    "  return\n"
    "*third\n"
    "  note 3\n"
    "  end\n";

// Bucket starts need not rise: each only has to lie at or before the labels of its
// bucket, and a bucket without labels may say 0.
TEST_F(Foreign, LabelBucketsInAnyOrderAndZeroForEmptyOnes) {
    write_game(k_label_game);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<Label> labels = read_labels(bytes("ksbin\\ksl.kbn"));
    ASSERT_EQ(labels.size(), 4u);
    // Falling top bytes: the starts of the buckets then fall too.
    std::sort(labels.begin(), labels.end(), [](const Label& a, const Label& b) { return top_byte(a) > top_byte(b); });
    int32_t buckets[256] = {};
    for (size_t i = labels.size(); i-- > 0;) buckets[top_byte(labels[i])] = static_cast<int32_t>(i);
    ASSERT_NE(top_byte(labels.front()), top_byte(labels.back()));
    put("ksbin\\ksl.kbn", label_file(labels, buckets));
    start_and_run();
    EXPECT_EQ(g_vm_last_error, 0u);
    EXPECT_EQ(g_flow_log, (std::vector<int64_t>{1, 2, 3}));
    for (const Label& l : labels) EXPECT_GE(vm_find_label(l.name.data(), int32_t(l.name.size())), 0) << l.name;

    // A label before the start of its bucket cannot be found: refused.
    TearDown();
    SetUp();
    write_game(k_label_game);
    buckets[top_byte(labels.back())] = static_cast<int32_t>(labels.size());
    put("ksbin\\ksl.kbn", label_file(labels, buckets));
    EXPECT_EQ(vm_start_system(), 1);
    EXPECT_EQ(g_vm_last_error, uint32_t(VM_ERR_LABEL_ORDER));
}

// The records of a command table, and what follows them.
struct CmdTable {
    std::vector<Bytes> records;
    Bytes tail;  // the run-time library texts and the key map
};
CmdTable split_cmd_table(const Bytes& f) {
    CmdTable t;
    uint32_t n = le_load32(&f[8]);
    size_t p = 16;
    for (uint32_t k = 0; k < n; ++k) {
        size_t start = p;
        while (f[p]) ++p;
        uint8_t m = f[++p];
        ++p;
        for (int j = 0; j < m; ++j) {
            while (f[p]) ++p;
            p += 3;
        }
        t.records.emplace_back(f.begin() + long(start), f.begin() + long(p));
    }
    t.tail.assign(f.begin() + long(p), f.end());
    return t;
}
Bytes join_cmd_table(const CmdTable& t) {
    Bytes f(8, 0);
    put32(f, static_cast<uint32_t>(t.records.size()));
    put32(f, 0);
    for (const Bytes& r : t.records) f.insert(f.end(), r.begin(), r.end());
    f.insert(f.end(), t.tail.begin(), t.tail.end());
    return f;
}

// The command table's length is the compiler's: slots past it have no arguments, slots
// past 121 are read over, and the texts and key map after them still arrive.
TEST_F(Foreign, CommandTablesOfAnyLength) {
    const std::string head = "errno 36 \"last text\"\nkeymap 255 77\n";
    struct Case {
        size_t count;
        const char* body;
        std::vector<int64_t> log;
        uint32_t code;
    };
    const Case cases[] = {
        {121, "  note 1\n  note 2\n  end\n", {1, 2}, 0},
        {122, "  note 1\n  note 2\n  end\n", {1, 2}, 0},
        {400, "  x = 4\n  note x\n  end\n", {4}, 0},
        {31, "  note 1\n  probe\n  end\n", {1}, 0},
        {40, "  x = 5\n  note x\n  end\n", {5}, 0},  // the assignment reads its records itself
        {0, "  probe\n  end\n", {}, 0},
        // The note command's slot lies past the table: it has no arguments.
        {30, "  probe\n  note 1\n  end\n", {}, uint32_t(VM_ERR_ARG_ID)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " commands: " << c.body);
        TearDown();
        SetUp();
        write_game(head + "int x\nscript main\n*SYSTEM_START\n" + c.body);
        ASSERT_FALSE(HasFatalFailure());
        CmdTable t = split_cmd_table(bytes("ksbin\\ksc.kbn"));
        ASSERT_EQ(t.records.size(), size_t(CMD_SLOT_COUNT));
        while (t.records.size() < c.count) {
            Bytes extra = {'x', 0, 2, 'a', 0, 0, 29, 'b', 0, 1, 0};  // check code 29: never read
            if (t.records.size() % 2) extra[6] = 3;
            t.records.push_back(extra);
        }
        t.records.resize(c.count);
        put("ksbin\\ksc.kbn", join_cmd_table(t));
        start_and_run();
        EXPECT_EQ(g_vm_last_error, c.code);
        EXPECT_EQ(g_flow_log, c.log);
        EXPECT_EQ(g_flow_snaps.size(), std::string(c.body).find("probe") != std::string::npos ? 1u : 0u);
        ASSERT_NE(g_errno_texts[36], nullptr);
        EXPECT_STREQ(g_errno_texts[36], "last text");
        EXPECT_EQ(g_sysvar_slot_map[255], 77);
        EXPECT_EQ(g_cmd_arg_count[CMD_SLOT_COUNT - 1], 0);
        if (c.count <= 30) {
            EXPECT_EQ(g_cmd_names[30], nullptr);
        }
    }
}

// A script file without instructions still brings its local variables.
TEST_F(Foreign, AScriptWithoutInstructionsAppliesItsLocals) {
    write_game("script main\n*SYSTEM_START\n  end\nscript empty\nint answer = 42 id 1500\n  end\n");
    ASSERT_FALSE(HasFatalFailure());
    Bytes empty(32, 0);  // instruction count and section sizes all 0
    put("ksbin\\kst00001.kbn", empty);
    ASSERT_EQ(vm_start_system(), 0);
    ASSERT_EQ(vm_load_script(1), 1);
    EXPECT_EQ(g_scripts[1]->count, 0);
    EXPECT_EQ(g_vm_last_error, 0u);
    EXPECT_EQ(var_get_int(1500, 0), 42);
}

// A definition the store refuses leaves its variable whole: shape, type and values.
TEST_F(Foreign, ARefusedDefinitionLeavesItsVariableAsItWas) {
    write_game("int grid[2, 3] = 5 id 1500\nscript main\n*SYSTEM_START\n  end\n");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(vm_start_system(), 0);
    var_set_int(1500, 4, 9);
    // The record's first dimension (class, kind, script, id, type, count, dims) to 0.
    ASSERT_EQ(le_load16(g_var_defs + 10 + 4), 1500);
    le_store32(g_var_defs + 10 + 8, 0);
    EXPECT_EQ(var_init_from_defs(-1), -1);
    const ScriptVar* v = var_at(1500);
    EXPECT_EQ(v->type, VAR_INT);
    EXPECT_EQ(v->dim_count, 2);
    EXPECT_EQ(v->dims[0], 2);
    EXPECT_EQ(v->dims[1], 3);
    EXPECT_EQ(v->count, 6);
    EXPECT_EQ(var_get_int(1500, 4), 9);
    EXPECT_EQ(var_get_int(1500, 5), 5);
}

}  // namespace

namespace {
// Indexes beyond a variable's dimensions, as scripts of other compilers carry them,
// read quietly and do not move the element.
TEST_F(Foreign, ExtraIndexesReadQuietlyInAGame) {
    run_game(
        "int one = 7\nint row[3] = 2\n"
        "script main\n*SYSTEM_START\n  row[1] = 5\n  note one[1]\n  note row[1, 9]\n  one[4] = 8\n  note one\n"
        "  end\n");
    EXPECT_EQ(g_vm_last_error, 0u);
    EXPECT_EQ(g_flow_log, (std::vector<int64_t>{7, 5, 8}));
}
}  // namespace
