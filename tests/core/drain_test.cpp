// In frame-thread mode the main thread takes window messages only while the file
// reader and the image decoder both wait for requests: in the message drain, and so
// also while the frame thread sits in the paused-script executor and gives the main
// thread its turn. Each reader is made busy for real: a request whose work blocks until
// the test lets it go.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "core/frame.h"
#include "core/frame_hooks.h"
#include "core/res.h"
#include "core/window.h"
#include "graphics/attr.h"
#include "graphics/img_decode.h"
#include "platform/frame_gate.h"
#include "platform/sync.h"
#include "platform/window_msg.h"
#include "script/sched.h"
#include "tests/support/window_double.h"

namespace {

Event* g_let_go;
std::atomic<bool> g_working{false};

void work_until_let_go() {
    g_working = true;
    event_wait(g_let_go, PLAT_INFINITE);
}

// One reader thread, started and stopped around a case, and a request that keeps it
// working until the test lets it go.
struct Reader {
    const char* name;
    int (*start)();
    void (*stop)();
    void (*request)();  // blocks its caller until the work is let go
    std::atomic<uint8_t>* waiting;
};

void pack_read() {
    g_res_sources.read_pack_entry = [](const char*, ResFile*) {
        work_until_let_go();
        return -3;
    };
    ResFile rec{};
    res_read_pack(&rec, "data.kpf");
    res_reset_state();
}

void motion_decode() {
    g_img_emote_ops = ImgEmoteOps{1, nullptr,
                                  [](ObjAttr*, const uint8_t*, uint32_t) {
                                      work_until_let_go();
                                      return 0;
                                  },
                                  nullptr, nullptr};
    auto* image = static_cast<ObjAttr*>(std::calloc(1, sizeof(ObjAttr)));
    ResFile file{};
    file.data = static_cast<uint8_t*>(std::malloc(4));
    file.size = 4;
    img_decode_sync("chara.psb", &file, image, FT_PSB);
    g_img_emote_ops = g_img_emote_absent;
    std::free(image->base_pixels);
    std::free(image);
}

const Reader k_readers[] = {
    {"file reader", app_start_file_thread, app_stop_file_thread, pack_read, &g_fio_waiting},
    {"image decoder", app_start_decoder_thread, app_stop_decoder_thread, motion_decode, &g_decoder_waiting},
};

std::atomic<int> g_paints{0};

template <class Done>
bool within(int ms, Done done) {
    for (int i = 0; i < ms && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// A reader working on a request from another thread (as the preload thread asks for
// files and images) for the life of the scope.
struct BusyReader {
    const Reader& reader;
    std::thread requester;
    explicit BusyReader(const Reader& r) : reader(r) {
        g_let_go = event_create(true, false);
        g_working = false;
        EXPECT_EQ(reader.start(), 0);
        requester = std::thread(reader.request);
        EXPECT_TRUE(within(2000, [] { return g_working.load(); }));
        EXPECT_EQ(reader.waiting->load(), 0) << "working";
    }
    void let_go() {
        event_set(g_let_go);
        if (requester.joinable()) requester.join();
        EXPECT_TRUE(within(2000, [&] { return reader.waiting->load() != 0; })) << "waits again";
    }
    ~BusyReader() {
        let_go();
        reader.stop();
        event_destroy(g_let_go);
        g_let_go = nullptr;
    }
};

}  // namespace

TEST(FrameThreadDrain, MessagesWaitWhileAReaderWorks) {
    for (const Reader& reader : k_readers) {
        SCOPED_TRACE(reader.name);
        EngineWindowsScope windows;
        g_frame_thread_mode = 1;
        g_paints = 0;
        g_frame_hooks.wnd_redraw = [](WindowRec*) { g_paints++; };
        {
            BusyReader busy(reader);
            plat_post_message(0, WM_PAINT, 0, 0);
            for (int i = 0; i < 20; ++i) app_drain_messages();
            EXPECT_EQ(g_paints.load(), 0) << "taken while the reader worked";
            EXPECT_TRUE(plat_peek_message()) << "the message still waits";
            busy.let_go();
            app_drain_messages();
            EXPECT_EQ(g_paints.load(), 1);
        }
        // Outside frame-thread mode the readers are not looked at.
        g_frame_thread_mode = 0;
        {
            BusyReader busy(reader);
            plat_post_message(0, WM_PAINT, 0, 0);
            app_drain_messages();
            EXPECT_EQ(g_paints.load(), 2);
        }
    }
}

TEST(FrameThreadDrain, PausedScriptsWaitForTheReadersBeforeTheWindowCanWakeThem) {
    for (const Reader& reader : k_readers) {
        SCOPED_TRACE(reader.name);
        EngineWindowsScope windows;
        vm_reset_scheduler();
        g_run_in_background.store(0);
        g_frame_thread_mode = 1;
        g_windows[0]->active = 0;
        vm_pause();
        std::atomic<bool> resumed{false};
        {
            BusyReader busy(reader);
            std::thread frame([&] {
                plat_gate_frame_enter();
                vm_exec_paused();
                resumed = true;
                plat_gate_frame_leave();
            });
            // Window 0 becomes active again: the message that would end the pause.
            plat_post_message(0, WM_ACTIVATE, WA_ACTIVE, 0);
            for (int i = 0; i < 200; ++i) {
                app_drain_messages();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_FALSE(resumed.load()) << "the window message ran while the reader worked";
            EXPECT_EQ(g_windows[0]->active, 0);
            busy.let_go();
            EXPECT_TRUE(within(3000, [&] {
                app_drain_messages();
                return resumed.load();
            }));
            frame.join();
        }
        EXPECT_EQ(g_windows[0]->active, 1);
        EXPECT_EQ(g_script_paused.load(), 0);
        vm_reset_scheduler();
    }
}
