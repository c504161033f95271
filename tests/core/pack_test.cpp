// The pack registry: finding packs, index checks, update packs, limits, lookups.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "core/hash.h"
#include "platform/bytes.h"
#include "tests/core/pack_fixture.h"
#include "tests/support/recording_ui.h"

namespace {

using PackRegistry = PackGame;

TEST_F(PackRegistry, FindsPacksInGameAndPacFolderAndReadsTheirEntries) {
    write_pack("Data.KPF", {{"cg\\bg01.png", pack_bytes_of("background")}, {"se\\a.ogg", pack_bytes_of("ogg")}});
    write_pack("PAC/more.kpf", {{"text\\b.txt", pack_bytes_of("second pack")}});
    // The three names not expected in the registry each miss it for a different reason: this pack
    // sits too deep, notes.kpf.bak ends in another suffix although its content starts with KPF,
    // and plain.kpf has the suffix but not the leading bytes of a pack.
    write_pack("PAC/deeper/pac/no.kpf", {{"never.txt", pack_bytes_of("x")}});  // below the walk's depth
    put("notes.kpf.bak", pack_bytes_of("KPF"));
    put("plain.kpf", pack_bytes_of("not a pack at all, ignored"));

    ASSERT_EQ(pack_registry_build(), 0);
    ASSERT_EQ(g_pack_count, 2);
    // Registered names are relative to the game folder, in lower case and with backslashes,
    // whatever spelling the disk uses. The position in g_pack_names is the pack number the cases
    // below expect, so the game folder's own pack must come before the one in pac.
    EXPECT_EQ(g_pack_names[0], ".\\data.kpf");
    EXPECT_EQ(g_pack_names[1], ".\\pac\\more.kpf");
    EXPECT_EQ(g_pack_entry_count, 3u);
    // Ascending order puts equal hashes next to each other, so a lookup can treat them as one run
    // and tell them apart by name.
    EXPECT_TRUE(std::is_sorted(g_pack_hashes.begin(), g_pack_hashes.end()));
    EXPECT_EQ(g_release_mode, 0);

    // For a name that is not found, the loop checks just the find result and moves on, so the -1
    // and 0 in those rows are fillers.
    struct Case {
        const char* name;
        int find;
        int pack;
        uint8_t type;
        const char* data;
    } cases[] = {
        {"cg\\bg01.png", RES_SRC_PACK, 0, FT_PNG, "background"},
        {"se\\a.ogg", RES_SRC_PACK, 0, FT_OGG, "ogg"},
        {"text\\b.txt", RES_SRC_PACK, 1, FT_NONE, "second pack"},
        {"never.txt", 0, -1, 0, ""},
        {"cg\\bg02.png", 0, -1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Read r = read_entry(c.name);
        ASSERT_EQ(r.find, c.find);
        if (c.find != RES_SRC_PACK) continue;
        EXPECT_EQ(r.rec.source, RES_SRC_PACK);
        EXPECT_EQ(r.rec.pack_number, c.pack);
        EXPECT_EQ(r.rec.type, c.type);
        // entry_index is a position in the sorted hash table, not the entry's place inside its
        // pack. The hash is taken over the engine name without its terminator.
        EXPECT_EQ(g_pack_hashes[size_t(r.rec.entry_index)], hash_murmur2(c.name, std::strlen(c.name)));
        ASSERT_EQ(r.read, 0);
        EXPECT_EQ(r.data, pack_bytes_of(c.data));
    }
}

TEST_F(PackRegistry, APackWhoseNameCp932LacksIsNamedNotRegisteredUnderAnother) {
    RecordingUiScope ui;
    write_pack("data.kpf", {{"a.png", pack_bytes_of("A")}});
    // The bytes C3 A9 are one accented letter in UTF-8 that code page 932 cannot express. This
    // file has no pack suffix, so its name must neither fail the build nor raise a box.
    put("caf\xC3\xA9.txt", pack_bytes_of("not a pack: passed over"));
    ASSERT_EQ(pack_registry_build(), 0);
    EXPECT_EQ(g_pack_count, 1);
    EXPECT_TRUE(ui.ui().calls.empty());

    write_pack("caf\xC3\xA9.kpf", {{"b.png", pack_bytes_of("B")}});
    EXPECT_EQ(pack_registry_build(), -1);
    ASSERT_EQ(ui.ui().calls.size(), 1u);
    // The message shows a question mark for the letter that could not be converted. Registering
    // the pack under that changed name would point at a file that does not exist, so the build
    // returns -1 instead.
    EXPECT_NE(ui.ui().calls[0].text.find("[caf?.kpf]"), std::string::npos) << ui.ui().calls[0].text;
}

TEST_F(PackRegistry, EqualHashesWithOtherNamesAreSkipped) {
    PackBuilt b = build({{"a.png", pack_bytes_of("A")}, {"b.png", pack_bytes_of("B")}, {"c.png", pack_bytes_of("C")}});
    // Give b and c the hash of a: three entries in one run, only one named a.png.
    uint8_t* rec_a = b.bytes.data() + b.layout[0].record_pos;
    // The first four bytes of an index record hold the name hash. Overwriting them leaves the
    // stored names of b and c as they were, so the lookup of a.png has to compare names within the
    // run to pick the right entry.
    for (int i : {1, 2}) std::memcpy(b.bytes.data() + b.layout[size_t(i)].record_pos, rec_a, 4);
    put("data.kpf", b.bytes);
    ASSERT_EQ(pack_registry_build(), 0);
    Read r = read_entry("a.png");
    ASSERT_EQ(r.find, RES_SRC_PACK);
    EXPECT_EQ(r.data, pack_bytes_of("A"));
    EXPECT_EQ(read_entry("b.png").find, 0);  // its name hash is no longer stored
}

// A higher update number wins over a lower one, wherever the pack is listed, and case and folder
// do not matter for the update name. The name update10.kpf does not count as an update pack, and
// neither does a second data.kpf in pac, so both clash with the base pack.
TEST_F(PackRegistry, UpdatePacksOverrideAnyOtherDuplicateStopsStartUp) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> packs;  // file, content of cg\a.png
        int result;
        const char* read;  // what cg\a.png reads as
    } cases[] = {
        {{{"data.kpf", "base"}, {"update1.kpf", "new"}}, 0, "new"},
        {{{"data.kpf", "base"}, {"pac/UPDATE3.KPF", "new"}}, 0, "new"},
        {{{"update2.kpf", "two"}, {"data.kpf", "base"}, {"update1.kpf", "one"}}, 0, "two"},
        {{{"data.kpf", "base"}, {"other.kpf", "dup"}}, -1, nullptr},
        {{{"data.kpf", "base"}, {"update10.kpf", "dup"}}, -1, nullptr},
        {{{"data.kpf", "base"}, {"pac/data.kpf", "dup"}}, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packs[1].first);
        TempDir game;
        std::snprintf(g_game_dir, sizeof g_game_dir, "%s/", game.path.c_str());
        for (auto [file, content] : c.packs) {
            // The second entry carries the pack's own file name, so it is unique to that pack and
            // cg\a.png is the one name that collides.
            PackBuilt b = build({{"cg\\a.png", pack_bytes_of(content)}, {std::string("own\\") + file, {}}});
            game.write(file, std::string(b.bytes.begin(), b.bytes.end()));
        }
        // Cleared each round, so that the code checked below comes from this build and not from an
        // earlier case.
        g_pack_last_report = 0;
        ASSERT_EQ(pack_registry_build(), c.result);
        if (c.result != 0) {
            EXPECT_EQ(g_pack_last_report, ERR_PACK_DUPLICATE);
            continue;
        }
        Read r = read_entry("cg\\a.png");
        ASSERT_EQ(r.find, RES_SRC_PACK);
        EXPECT_EQ(r.data, pack_bytes_of(c.read));
        // The overridden entries left every lookup: exactly one reachable cg\a.png.
        uint32_t h = hash_murmur2("cg\\a.png", 8);
        EXPECT_EQ(std::count(g_pack_hashes.begin(), g_pack_hashes.end(), h), 1);
    }
}

TEST_F(PackRegistry, AHundredPacksRegisterTheHundredAndFirstIsRefused) {
    // Each entry holds the file name of its pack, so reading e099 also proves that the last pack
    // number leads to the right file.
    for (int n = 0; n < 100; ++n) {
        char name[32], entry[32];
        std::snprintf(name, sizeof name, "p%03d.kpf", n);
        std::snprintf(entry, sizeof entry, "e%03d", n);
        write_pack(name, {{entry, pack_bytes_of(name)}});
    }
    ASSERT_EQ(pack_registry_build(), 0);
    EXPECT_EQ(g_pack_count, 100);
    Read r = read_entry("e099");
    ASSERT_EQ(r.find, RES_SRC_PACK);
    EXPECT_EQ(r.data, pack_bytes_of("p099.kpf"));

    write_pack("p100.kpf", {{"e100", pack_bytes_of("one too many")}});
    EXPECT_EQ(pack_registry_build(), -1);
    EXPECT_EQ(g_pack_last_report, ERR_PACK_TOO_MANY_PACKS);
    // The refused pack leaves the hundred registered ones counted.
    EXPECT_EQ(g_pack_count, 100);
    EXPECT_EQ(g_quit.load(), 1);  // fatal
}

class PackManyEntries : public PackGame {
protected:
    // The static local is built on the first call and kept for the rest of the run, so a further
    // caller would not pay for packing all these entries again.
    static std::vector<uint8_t>& full() {
        static std::vector<uint8_t> bytes = [] {
            std::vector<KvPackFile> files(PACK_MAX_ENTRIES);
            for (size_t i = 0; i < files.size(); ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "cg\\e%06zu.png", i);
                files[i].name = name;
                // Three bytes are enough to make every content distinct, since the indexes stay
                // below 2^24. Entry 123457 is 0x01E241 and is stored as 41 E2 01.
                files[i].data = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
            }
            KvPackOptions opt;
            opt.repair = false;
            return build(files, opt).bytes;
        }();
        return bytes;
    }
};

TEST_F(PackManyEntries, ExactlyTwoHundredThousandEntriesAreAcceptedOneMoreIsNot) {
    put("data.kpf", full());
    ASSERT_EQ(pack_registry_build(), 0);
    EXPECT_EQ(g_pack_entry_count, PACK_MAX_ENTRIES);
    EXPECT_TRUE(std::is_sorted(g_pack_hashes.begin(), g_pack_hashes.end()));
    // The first, an inner and the last index; 199999 is the last one that fits, as counting starts
    // at 0.
    for (size_t i : {size_t(0), size_t(123457), size_t(199999)}) {
        char name[32];
        std::snprintf(name, sizeof name, "cg\\e%06zu.png", i);
        Read r = read_entry(name);
        ASSERT_EQ(r.find, RES_SRC_PACK) << name;
        EXPECT_EQ(r.data, (std::vector<uint8_t>{uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)}));
    }

    // The new pack holds a single entry, so it can fail just because the limit counts the entries
    // of all packs together: 200000 + 1.
    write_pack("extra.kpf", {{"one.more", pack_bytes_of("x")}});
    EXPECT_EQ(pack_registry_build(), -1);
    EXPECT_EQ(g_pack_last_report, ERR_PACK_TOO_MANY_ENTRIES);
}

// Each case damages one spot of a good two-entry pack. The header fields changed here are
// little-endian 32-bit values: the version at offset 4, the entry count at 8 and an index field at
// 12. A pack refused for its version or its count is not counted in g_pack_count, while one whose
// index turns out bad has already been counted, which is why those rows expect 1.
TEST_F(PackRegistry, BadHeadersAndIndexesAreReportedCleanly) {
    enum Fault { WrongMagic, Version233, Version234, Truncated, LongName, IndexPastFile, HugeCount, CountPastIndex };
    struct Case {
        Fault fault;
        int result;
        uint32_t report;
        int32_t packs;
    } cases[] = {
        {WrongMagic, 0, 0, 0},  // not a pack: ignored without a word
        {Version233, -1, ERR_PACK_VERSION, 0},
        {Version234, 0, 0, 1},
        {Truncated, -1, PACK_REPORT_INDEX_BOX, 1},
        {LongName, -1, PACK_REPORT_INDEX_BOX, 1},
        {IndexPastFile, -1, PACK_REPORT_INDEX_BOX, 1},
        {HugeCount, -1, ERR_PACK_TOO_MANY_ENTRIES, 0},
        {CountPastIndex, -1, PACK_REPORT_INDEX_BOX, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.fault));
        PackBuilt b = build({{"a.png", pack_bytes_of("first")}, {"cg\\last.png", pack_bytes_of("last")}});
        uint8_t* p = b.bytes.data();
        switch (c.fault) {
            case WrongMagic: p[2] = 'G'; break;
            case Version233: le_store32(p + 4, 233); break;
            case Version234: le_store32(p + 4, 234); break;
            // Keeps the last entry's length byte and two bytes after it, so the file ends in the
            // middle of that index entry.
            case Truncated: b.bytes.resize(b.layout[1].length_pos + 3); break;
            case LongName:  // the last entry's length byte now claims 255 bytes
                // Length bytes are stored scrambled, so the false length has to be scrambled too,
                // or the reader would see some other number.
                p[b.layout[1].length_pos] = scramble_name_len_byte(255);
                break;
            // With the whole file's size in this field, the index can no longer lie inside the
            // file.
            case IndexPastFile: le_store32(p + 12, uint32_t(b.bytes.size())); break;
            // The largest 32-bit count is far above PACK_MAX_ENTRIES and is refused as too many
            // entries, not as a damaged index.
            case HugeCount: le_store32(p + 8, 0xFFFFFFFFu); break;
            // The pack holds two records, so a count of 3 sends the reader past the end of the
            // index.
            case CountPastIndex: le_store32(p + 8, 3); break;
        }
        TempDir game;
        std::snprintf(g_game_dir, sizeof g_game_dir, "%s/", game.path.c_str());
        game.write("data.kpf", std::string(b.bytes.begin(), b.bytes.end()));
        g_pack_last_report = 0;
        EXPECT_EQ(pack_registry_build(), c.result);
        EXPECT_EQ(g_pack_last_report, c.report);
        EXPECT_EQ(g_pack_count, c.packs);
        if (c.result == 0 && c.packs) {
            // Reading the last entry shows that the whole index was walked, not just its first
            // record.
            EXPECT_EQ(read_entry("cg\\last.png").data, pack_bytes_of("last"));
        }
    }
}

TEST_F(PackRegistry, ProjectSettingsInAPackSwitchToReleaseMode) {
    write_pack("data.kpf", {{"cg\\a.png", {}}});
    ASSERT_EQ(pack_registry_build(), 0);
    EXPECT_EQ(g_release_mode, 0);
    write_pack("pac/script.kpf", {{"ksbin\\kscfg.kbn", pack_bytes_of("cfg")}});
    // This build scans data.kpf a second time without calling it a duplicate of itself, so a build
    // starts from an empty registry.
    ASSERT_EQ(pack_registry_build(), 0);
    EXPECT_EQ(g_release_mode, 1);
}

TEST_F(PackRegistry, AppendedPackIsTheOnlyOneRead) {
    write_pack("data.kpf", {{"loose.png", pack_bytes_of("from the folder")}});
    PackBuilt inner = build({{"cg\\a.png", pack_bytes_of("from the program")}});
    // The program file is laid out as 1000 plain bytes, a 16-byte trailer and then the pack. The
    // pack therefore starts at g_exe_plain_size + g_data_base = 1000 + 16 = 1016.
    std::vector<uint8_t> exe = pack_pattern(1000);
    std::vector<uint8_t> trailer(16, 0x20);
    exe.insert(exe.end(), trailer.begin(), trailer.end());
    exe.insert(exe.end(), inner.bytes.begin(), inner.bytes.end());
    std::string exe_path = put("game.bin", exe);
    std::snprintf(g_exe_path, sizeof g_exe_path, "%s", exe_path.c_str());
    g_embedded_data = 1;
    g_exe_plain_size = 1000;
    g_data_base = 16;

    ASSERT_EQ(pack_registry_build(), 0);
    EXPECT_EQ(g_pack_count, 1);
    EXPECT_EQ(g_pack_names[0], PACK_EMBEDDED_NAME);
    EXPECT_EQ(read_entry("cg\\a.png").data, pack_bytes_of("from the program"));
    // With embedded data the game folder is not searched, so data.kpf stays unknown although it is
    // a good pack.
    EXPECT_EQ(read_entry("loose.png").find, 0);

    // A program whose appended data is not a pack says so instead of running with none.
    g_data_base = 8;
    EXPECT_EQ(pack_registry_build(), -1);
    EXPECT_EQ(g_pack_last_report, ERR_PACK_OPEN);
    EXPECT_EQ(g_pack_count, 0);
    shell_reset_state();
}

TEST_F(PackRegistry, APackRemovedAfterStartUpFailsTheLookupWithItsNumber) {
    std::string path = put("pac/data.kpf", build({{"a.png", pack_bytes_of("A")}}).bytes);
    ASSERT_EQ(pack_registry_build(), 0);
    // The entry stays in the table in memory, so the lookup still matches the name and fails at
    // the pack file itself. The result is -2 and not 0, which would mean that no pack has the
    // name.
    std::remove(path.c_str());
    ResFile rec{};
    // Set to -1 beforehand, so that the 0 checked below must have been written by the lookup.
    rec.pack_number = -1;
    EXPECT_EQ(res_find_in_pack("a.png", &rec), -2);
    EXPECT_EQ(rec.pack_number, 0);
}

}  // namespace

namespace {

// The walk's own limits, reachable only with a deeper walk than start-up asks for.
TEST_F(PackRegistry, FolderWalkStopsAtItsDepthAndFolderLimits) {
    {
        // The game folder "." counts as depth 1, and the loop adds one level for each d from 2 to
        // 31. substr(2) drops the leading "./" to give a path relative to the folder.
        std::string chain = ".";
        for (int d = 2; d <= 31; ++d) chain += "/pac";
        write_pack(chain.substr(2) + "/deep.kpf", {{"deep.txt", pack_bytes_of("d")}});
        // The depth asked for, 40, is beyond the walk's own limit, so it is that limit which stops
        // it.
        EXPECT_EQ(pack_scan_folders(40, "."), 0);
        EXPECT_EQ(g_pack_count, 1);  // depth 31 is walked
        pack_registry_reset();
        // One more level makes depth 32. The new folder is empty, so its mere presence is enough
        // to fail the walk.
        std::filesystem::create_directories(dir.join(chain.substr(2) + "/pac"));
        EXPECT_EQ(pack_scan_folders(40, "."), -1);
        EXPECT_EQ(g_pack_last_report, ERR_PACK_TOO_DEEP);
    }
    {
        // Every case spelling of "pac" is a "pac" folder: eight per level outgrow 1000.
        TempDir game;
        std::snprintf(g_game_dir, sizeof g_game_dir, "%s/", game.path.c_str());
        std::vector<std::string> level = {""};
        // Three full levels give 8 + 64 + 512 = 584 folders, and the fourth stops after 419, which
        // makes 1003 in total. That is just past the limit without creating all 4096 folders of
        // the last level.
        for (int depth = 0; depth < 4; ++depth) {
            std::vector<std::string> next;
            for (const std::string& parent : level)
                for (int v = 0; v < 8; ++v) {
                    std::string name = parent + (parent.empty() ? "" : "/");
                    // The three bits of v choose the case of the three letters, so v = 5 gives
                    // "PaC". This needs a file system that tells case apart; otherwise all eight
                    // would be one folder.
                    name += (v & 1) ? 'P' : 'p';
                    name += (v & 2) ? 'A' : 'a';
                    name += (v & 4) ? 'C' : 'c';
                    next.push_back(name);
                    if (depth < 3 || next.size() < 420) std::filesystem::create_directories(game.join(name));
                }
            level = next;
        }
        pack_reset_state();
        EXPECT_EQ(pack_scan_folders(40, "."), -1);
        EXPECT_EQ(g_pack_last_report, ERR_PACK_TOO_MANY_FOLDERS);
    }
}

}  // namespace

namespace {

// Duplicates are grouped by hash, yet the name reported is the first one met in
// registration order, as a pairwise scan over the packs would report it.
TEST_F(PackRegistry, DuplicateReportedIsTheFirstInRegistrationOrder) {
    std::string low = "cg\\x.png", high = "cg\\y.png";
    // After the swap, low has the smaller hash, so a walk through the sorted hashes would meet low
    // first.
    if (hash_murmur2(low.data(), low.size()) > hash_murmur2(high.data(), high.size())) std::swap(low, high);
    write_pack("a.kpf", {{low, pack_bytes_of("1")}, {high, pack_bytes_of("2")}});
    // The second pack lists the names the other way round. Its first entry, high, is the first one
    // to repeat a registered name, so the message must name high although low sorts before it.
    write_pack("b.kpf", {{high, pack_bytes_of("3")}, {low, pack_bytes_of("4")}});
    EXPECT_EQ(pack_registry_build(), -1);
    EXPECT_EQ(g_pack_last_report, ERR_PACK_DUPLICATE);
    EXPECT_NE(std::strstr(g_err_message, high.c_str()), nullptr) << g_err_message;
    EXPECT_EQ(g_quit.load(), 0);  // not fatal: start-up stops on the -1
}

}  // namespace

namespace {

// A game folder packed whole by the packer is found under the engine's names.
TEST_F(PackRegistry, PackedGameFolderIsReadUnderEngineNames) {
    // The source folder is kept apart from the game folder, so the packs written below are not
    // collected as game files.
    TempDir source;
    source.write("CG/Bg01.PNG", "png bytes");
    source.write("ksbin/kscfg.kbn", "settings");
    source.write("sound/Theme.ogg", std::string(5000, 'o'));
    std::vector<KvPackFile> files;
    std::string err;
    ASSERT_EQ(kvpack_collect_folder(source.path, &files, &err), 0) << err;
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress);
        KvPackOptions opt;
        opt.compress = compress;
        ASSERT_EQ(kvpack_write_file(dir.join("data.kpf"), files, opt, &err), 0) << err;
        // The first round leaves the flag at 1, so it is cleared to make sure that each round's
        // own build sets it.
        g_release_mode = 0;
        ASSERT_EQ(pack_registry_build(), 0);
        EXPECT_EQ(g_release_mode, 1);
        Read png = read_entry("cg\\bg01.png");
        EXPECT_EQ(png.rec.type, FT_PNG);
        // A failed lookup or read leaves the data empty, so comparing the bytes covers those
        // failures as well.
        EXPECT_EQ(png.data, pack_bytes_of("png bytes"));
        EXPECT_EQ(read_entry("sound\\theme.ogg").data, std::vector<uint8_t>(5000, 'o'));
    }
    // Names that differ only in case are one engine name: the packer refuses them.
    source.write("cg/BG01.png", "again");
    // Emptied first, so that a clash can come just from the two spellings in the folder and not
    // from names left by the first collection. Collecting still succeeds; it is the writing step
    // that refuses the pair.
    files.clear();
    ASSERT_EQ(kvpack_collect_folder(source.path, &files, &err), 0);
    EXPECT_EQ(kvpack_write_file(dir.join("dup.kpf"), files, KvPackOptions{}, &err), -1);
}

}  // namespace
