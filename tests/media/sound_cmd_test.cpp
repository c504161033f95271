// The sound commands run from a writer-built game: files found by the resource
// lookup in the game folder, the sound thread's pass run by every wait.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/app_wiring.h"
#include "core/err.h"
#include "core/locks.h"
#include "core/quit.h"
#include "core/res.h"
#include "core/scramble.h"
#include "core/shell.h"
#include "script/args.h"
#include "script/expr.h"
#include "script/sched.h"
#include "script/task.h"
#include "script/vars.h"
#include "script/vm.h"
#include "tests/media/sound_fixtures.h"
#include "tests/support/game_fixture.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_dir.h"
#include "tools/writer/kvwriter.h"

namespace {
const char* const k_header = R"SRC(
error 101292 "folder file %s"
error 100230 "no folder %s"
error 100030 "%s: not a sound: %s"
command 30 hold frames:num
command 89 sound path:str enabled:num file:str play:num pause:num fade:num start:num loopstart:num loopend:num loops:num volume:num pan:num freq:num exists:num
command 90 sounddel path:str
command 91 soundq path:str haskind:num enabled:num playing:num paused:num volume:num pan:num freq:num name:num kind:num start:num loopstart:num loopend:num looptarget:num loopsdone:num position:num length:num channels:num bits:num rate:num levell:num levelr:num pcmform:num out:num
int v1
int v2
int v3
int v4
int v5
int v6 = 77
str s1
str s2 = "x"
real f1 = 1.5
script main
*SYSTEM_START
)SRC";

}  // namespace

class SoundCmd : public SoundTest {
protected:
    RecordingUiScope ui_;
    TempDir dir_;
    std::filesystem::path old_cwd_;
    ObjNode* old_task_root_ = nullptr;

    void SetUp() override {
        SoundTest::SetUp();
        g_snd_read_file = snd_engine_reader();
        vm_unload_all();
        vm_reset_scheduler();
        expr_init_op_table(1);
        err_reset_state();
        app_make_scramble_tables();
        app_wire_task_payloads();
        old_task_root_ = g_task_root;
        g_task_root = static_cast<ObjNode*>(std::calloc(1, sizeof(ObjNode)));
        g_task_root->payload = std::calloc(1, sizeof(TaskCtx));
        tree_attach_task(tree_create(g_task_root, "", 100, 1));
        tree_attach_task(tree_create(g_task_root, "SYSTEM", 100, 0))->is_protected = 1;
        std::snprintf(g_project_dir, sizeof g_project_dir, "%s/", dir_.path.c_str());
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path);
        g_sound_ext_order[0] = 1;  // .ogg, then .wav
        g_sound_ext_order[1] = 2;
        ASSERT_EQ(app_start_file_thread(), 0);
        vm_register_cmd(30, game_cmd_hold);
        vm_replace_cmd(51, vm_nop);
        snd_register_commands();
        // As the real thread, every pass of a wait comes a little later than the last.
        g_snd_wait_pump = [] {
            fake_clock_advance(1);
            snd_thread_pass();
        };
    }

    void TearDown() override {
        app_stop_file_thread();
        std::filesystem::current_path(old_cwd_);
        vm_unload_all();
        vm_reset_scheduler();
        arg_free_buffers();
        task_free_tree(g_task_root);
        g_task_root = old_task_root_;
        err_reset_state();
        // The nodes the commands made go with the harness's, parents before children
        // (they are released in reverse).
        collect(tree_find(g_sound_root, "S0", 1));
        SoundTest::TearDown();
    }

    void collect(ObjNode* group) {
        for (ObjNode* n = group ? group->first_child : nullptr; n; n = n->next) {
            made_.push_back(n);
            if (n->is_group) collect(n);
        }
    }

    // Runs the parked script on to its next hold.
    void resume() {
        for (int i = 0; i < 4; ++i) {
            ++g_pass_count;
            task_run_tree(g_task_root);
        }
    }

    void put(const std::string& name, const Bytes& bytes) {
        dir_.write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

    // Builds a game whose start runs `body`, then runs one script pass.
    void run(const std::string& body) {
        KvResult game = kv_compile(std::string(k_header) + body + "  hold\n  end\n", "test.kvs", {});
        ASSERT_TRUE(game.ok) << game.error_text();
        ASSERT_EQ(kv_write_dir(game, dir_.path), 0);
        ASSERT_EQ(vm_start_system(), 0);
        ++g_pass_count;
        task_run_tree(g_task_root);
    }

    int64_t var(const char* name) {
        static const char* const names[] = {"v1", "v2", "v3", "v4", "v5", "v6"};
        for (int i = 0; i < 6; ++i)
            if (std::strcmp(names[i], name) == 0) return var_get_int(1000 + i, 0);
        return -999;
    }
    std::string text(int id) {
        const char* s = var_get_string(id, 0);
        return s ? s : "(null)";
    }
    ObjNode* sound(const char* path, int mode = 0) {
        return tree_find(g_sound_root, (std::string("S0/") + path).c_str(), mode);
    }
};

TEST_F(SoundCmd, PlaysAFileFoundByItsKindAndAnswersQueries) {
    put("bgm.ogg", ogg_sine(2, 48000, 48000));
    run(R"(
  sound "bgm", file="bgm", volume=200, loops=3, pan=300, play=1
  soundq "bgm", playing=1, out=v1
  soundq "bgm", kind=1, out=v2
  soundq "bgm", name=1, out=`s1
  soundq "bgm", length=1, out=v3
  soundq "bgm", channels=1, bits=1, rate=1, out=v4
  soundq "bgm", pcmform=1, looptarget=1, out=v5
  soundq "nothing", volume=1, out=v6
  soundq "nothing", name=1, out=`s2
  soundq "nothing", volume=1, out=`f1
)");
    EXPECT_EQ(g_quit.load(), 0);
    EXPECT_EQ(var("v1"), 1);
    EXPECT_EQ(var("v2"), SND_KIND_OGG);
    EXPECT_EQ(text(1006), "bgm.ogg");
    EXPECT_EQ(var("v3"), 1000);
    EXPECT_EQ(var("v4"), 48000);  // the last selector present wins
    EXPECT_EQ(var("v5"), SND_PCM_OGG);  // pcm form is written after the loop target
    // A node that does not exist writes 0, "" and 0.0.
    EXPECT_EQ(var("v6"), 0);
    EXPECT_EQ(text(1007), "");
    EXPECT_EQ(var_get_fp(1008, 0), 0.0);
    SoundChannel* c = ch(sound("bgm"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->pan, 300);
    EXPECT_EQ(c->fade_to, 200);
    pass(5);
    EXPECT_EQ(c->volume, 200);
}

TEST_F(SoundCmd, FirstSelectorOfOneToSevenIsAnsweredAlone) {
    put("se.wav", wav_pcm(1, 8000, 8, Bytes(800, 0x80)));
    run(R"(
  sound "se", file="se", volume=100
  soundq "se", volume=1, haskind=1, out=v1
  soundq "se", pan=1, kind=1, out=v2
  sound "se", enabled=0
  soundq "se", enabled=1, out=v3
)");
    EXPECT_EQ(var("v1"), 1);    // has-kind comes first
    EXPECT_EQ(var("v2"), 256);  // pan, and kind is not written after it
    EXPECT_EQ(var("v3"), 0);
}

TEST_F(SoundCmd, LevelsOfSixteenBitStereoUnderThePlayCursor) {
    std::vector<int16_t> st;
    for (int i = 0; i < 4800; ++i) st.insert(st.end(), {-1200, 3400});
    put("st.wav", wav_pcm(2, 48000, 16, s16_bytes(st)));
    run(R"(
  sound "lv", file="st.wav", play=1
  soundq "lv", levell=1, out=v1
  soundq "lv", levelr=1, out=v2
)");
    EXPECT_EQ(var("v1"), 1200);
    EXPECT_EQ(var("v2"), 3400);
}

TEST_F(SoundCmd, SoundOffDoesNothing) {
    put("se.wav", wav_pcm(1, 8000, 8, Bytes(800, 0x80)));
    g_snd_mode = 0;
    run(R"(
  sound "off", file="se", play=1
  soundq "off", playing=1, out=v6
)");
    EXPECT_EQ(sound("off"), nullptr);
    EXPECT_EQ(var("v6"), 0);
    EXPECT_EQ(g_quit.load(), 0);
}

TEST_F(SoundCmd, MissingFileDoesNothingAndAFileForAFolderIsFatal) {
    run(R"(
  sound "ghost", file="ghost", play=1
  soundq "ghost", playing=1, out=v1
  sound "grp/", file="se"
)");
    ASSERT_NE(sound("ghost"), nullptr);
    EXPECT_EQ(ch(sound("ghost"))->state, SND_STATE_IDLE);
    EXPECT_EQ(var("v1"), 0);
    EXPECT_EQ(g_quit.load(), 1);
    EXPECT_NE(std::string(g_err_message).find("folder file"), std::string::npos) << g_err_message;
    EXPECT_EQ(sound("grp", 1), nullptr);
}

TEST_F(SoundCmd, ANewFileReplacesThePlayingOneAndAFadeOutUnloads) {
    put("a.wav", wav_pcm(1, 8000, 8, Bytes(8000, 0x90)));
    put("b.wav", wav_pcm(1, 8000, 8, Bytes(4000, 0x70)));
    run(R"(
  sound "x", file="a", play=1
  sound "x", file="b", play=1
  soundq "x", name=1, out=`s1
  soundq "x", length=1, out=v1
  hold 1
  sound "x", play=0, fade=2000
  soundq "x", playing=1, out=v2
)");
    EXPECT_EQ(text(1006), "b.wav");
    EXPECT_EQ(var("v1"), 500);
    SoundChannel* c = ch(sound("x"));
    pass(10);
    EXPECT_EQ(c->state, SND_STATE_PLAYING);
    resume();
    EXPECT_EQ(var("v2"), 1);  // the fade-out was not waited for
    pass(1);
    EXPECT_EQ(c->state, SND_STATE_FADE_OUT);
    pass(1000);
    EXPECT_EQ(c->state, SND_STATE_FADE_OUT);
    pass(1002);  // 256 falls at 131 per 1024 ms: 0 after 2002 ms
    EXPECT_EQ(c->state, SND_STATE_IDLE);
}

namespace {
// The nodes unloaded, in the order their requests reached the sound thread.
std::vector<std::string> g_unloaded;
int record_unload(int i) {
    const ObjNode* n = g_snd_ring_node[i];
    g_unloaded.push_back(n && n->name ? n->name : "?");
    return snd_op_unload(i);
}
}  // namespace

TEST_F(SoundCmd, PauseIsWaitedForAndDeleteRemovesAFolderDeepestFirst) {
    put("se.wav", wav_pcm(1, 8000, 8, Bytes(8000, 0x80)));
    g_unloaded.clear();
    g_snd_op_table[SND_OP_UNLOAD] = record_unload;
    run(R"(
  sound "g/"
  sound "g/a", file="se", play=1
  sound "g/h/"
  sound "g/h/b", file="se", play=1
  sound "g/", pause=1
  soundq "g/a", paused=1, out=v1
  soundq "g/", paused=1, out=v2
  sounddel "g/"
  soundq "g/h/b", playing=1, out=v3
)");
    EXPECT_EQ(var("v1"), 0);  // paused through its group, not itself
    EXPECT_EQ(var("v2"), 1);
    EXPECT_EQ(var("v3"), 0);
    EXPECT_EQ(sound("g", 1), nullptr);
    EXPECT_EQ(sound("g/a"), nullptr);
    snd_thread_pass();  // the retired nodes are freed once their requests drained
    // Each group goes after everything below it, children in their order.
    EXPECT_EQ(g_unloaded, (std::vector<std::string>{"a", "b", "h", "g"}));
}

TEST_F(SoundCmd, ASoundStartedWhileItsGroupIsOffEndsAndIsHeardOnceSwitchedOn) {
    put("se.wav", wav_pcm(1, 8000, 8, Bytes(800, 0x90)));  // 100 ms
    std::vector<int16_t> level(48000 * 2 * 2, 10000);
    put("bgm.wav", wav_pcm(2, 48000, 16, s16_bytes(level)));
    run(R"(
  sound "off/", enabled=0
  sound "off/se", file="se", loops=1, play=1
  sound "off/bgm", file="bgm", play=1
  soundq "off/se", playing=1, out=v1
  hold 1
  soundq "off/se", playing=1, out=v2
  sound "off/", enabled=1
)");
    EXPECT_EQ(var("v1"), 1);
    render(9600);  // 0.2 s: the one pass is over
    resume();
    EXPECT_EQ(var("v2"), 0);
    pass(1);
    int16_t out[2];
    snddev_render(out, 1);
    EXPECT_EQ(out[0], 10000);  // the group is on: the music is heard
}

TEST_F(SoundCmd, AMissingFileEndsTheCommandAndTheLastSoundIsNotPlayedAgain) {
    put("v001.wav", wav_pcm(1, 8000, 8, Bytes(800, 0x90)));  // 100 ms, one pass
    run(R"(
  sound "voice", file="v001", loops=1, play=1
  hold 1
  sound "voice", file="v002", play=1, volume=100, pan=0
  soundq "voice", playing=1, out=v1
)");
    render(9600);  // v001 has been heard to its end
    SoundChannel* c = ch(sound("voice"));
    ASSERT_EQ(c->state, SND_STATE_IDLE);
    resume();
    EXPECT_EQ(var("v1"), 0);
    EXPECT_EQ(c->state, SND_STATE_IDLE);
    EXPECT_EQ(c->fade_to, 256);  // nothing after the file was posted
    EXPECT_EQ(c->pan, 256);
    EXPECT_EQ(g_quit.load(), 0);  // and no message
}

// A fatal report from the sound command: the error dialog waits for the user, and the
// sound thread must not wait behind it.
class SoundCmdReport : public SoundCmd {
protected:
    void expect_report_without_lock0(const std::string& body, const char* text) {
        app_init_locks();
        Lock0Probe probe;
        ui_.ui().while_dialog_open = [&probe] { probe.ask(); };
        run(body);
        EXPECT_EQ(g_quit.load(), 1);
        EXPECT_NE(std::string(g_err_message).find(text), std::string::npos) << g_err_message;
        EXPECT_EQ(probe.answer.load(), 1) << "reported while holding lock 0";
        if (probe.prober.joinable()) probe.prober.join();
        app_delete_locks();
    }
};

TEST_F(SoundCmdReport, AMissingFolderIsReportedWithLockZeroLeft) {
    put("se.wav", wav_pcm(1, 8000, 8, Bytes(800, 0x80)));
    expect_report_without_lock0("  sound \"nofolder/a\", file=\"se\"\n", "no folder nofolder");
}

TEST_F(SoundCmdReport, AFileOfAnotherKindIsReportedWithLockZeroLeft) {
    // A pack entry named as a sound whose type says otherwise.
    const ResSourceTable saved = g_res_sources;
    g_res_sources.find_in_pack = [](const char* name, ResFile* rec) {
        if (std::strcmp(name, "se.ogg") != 0) return 0;
        rec->type = FT_PNG;
        return 1;
    };
    expect_report_without_lock0("  sound \"mp\", file=\"se\"\n", "not a sound: se");
    g_res_sources = saved;
}
