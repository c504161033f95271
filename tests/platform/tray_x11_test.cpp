// The X11 tray on a real X server against the tests' own tray host: the picture fitted
// into the host's slot (a 32 x 32 picture averaged down to 16 x 16; on the host's plain
// visual a pixel is drawn or not by its alpha, on a 32-bit visual it keeps its alpha),
// clicks become the engine's messages (the second left press soon after the first is a
// double click), and the icon goes to a host that starts after the first went away.
#include <gtest/gtest.h>

#include <vector>

#include "platform/tray.h"
#include "platform/window.h"
#include "platform/window_msg.h"
#include "tests/support/run_program.h"
#include "tests/support/tray_host.h"
#include "tests/support/xvfb.h"
#include "tests/support/xvfb_window.h"

namespace {

constexpr uint32_t k_host_bg = 0x3232C8, k_green = 0x32C832;
constexpr int64_t k_icon_id = 123;

// Top half opaque green; bottom left red at half alpha; bottom right transparent.
std::vector<uint8_t> picture() {
    std::vector<uint8_t> px(32 * 32 * 4, 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            uint8_t* p = &px[size_t(y * 32 + x) * 4];
            if (y < 16) p[0] = 0x32, p[1] = 0xC8, p[2] = 0x32, p[3] = 0xFF;
            else if (x < 16) p[0] = 0x32, p[1] = 0x32, p[2] = 0xC8, p[3] = 0x80;
        }
    return px;
}

// Three points of the icon: the green half, the half-covered red, the transparent corner.
constexpr int k_points[3][2] = {{4, 4}, {4, 12}, {12, 12}};

struct Result {
    bool plain_docked = false, alpha_host = false, alpha_docked = false;
    uint32_t plain[3] = {}, alpha[3] = {};
    int count = 0;
    uint32_t codes[16] = {};
    bool all_from_icon = true;
};

// The icon's averaged pixels may round either way.
bool near(uint32_t got, uint32_t want) { return xvfb_near(got, want, 3); }

// Serves the tray and the host until the icon's green half shows (or half a minute
// passes); then reads the three points.
bool wait_for_icon(const Xvfb& x, TrayHost* host, uint32_t out[3]) {
    XvfbScreen shot;
    auto serve_and_look = [&] {
        plat_peek_message();  // pumps the windows and the tray
        host->poll();
        return x.screenshot(&shot);
    };
    const bool green = program_poll(nullptr, [&] {
        return serve_and_look() &&
               near(shot.at(TRAY_HOST_ICON_X + k_points[0][0], TRAY_HOST_ICON_Y + k_points[0][1]), k_green);
    }, 10, 30);
    // One more round, so a picture being drawn is not what is read.
    if (!green || !serve_and_look()) return false;
    for (int i = 0; i < 3; ++i) out[i] = shot.at(TRAY_HOST_ICON_X + k_points[i][0], TRAY_HOST_ICON_Y + k_points[i][1]);
    return true;
}

void run_tray(void* ctx, void* out) {
    const Xvfb& x = *static_cast<const Xvfb*>(ctx);
    Result& r = *static_cast<Result*>(out);
    PlatWindowDesc desc{};
    desc.title = "tray";
    desc.x = 200;
    desc.y = 150;
    desc.width = 64;
    desc.height = 48;
    XvfbWindow w;
    TrayHost host;
    if (!w.open(x.display.c_str(), desc) || !host.start(x.display, k_host_bg)) return;
    const std::vector<uint8_t> px = picture();
    const PlatTrayIcon icon{0, k_icon_id, WM_TRAY_ICON, px.data(), 32, 32, "tip"};
    const PlatTrayApi* tray = plat_tray_x11();
    tray->show(&icon);
    r.plain_docked = wait_for_icon(x, &host, r.plain);

    // Left press, release, press again 300 ms later, release; a third press 700 ms after
    // that; then the right button.
    const struct {
        unsigned button;
        bool press;
        unsigned long time;
    } clicks[] = {{1, true, 1000}, {1, false, 1010}, {1, true, 1300}, {1, false, 1310},
                  {1, true, 2000}, {1, false, 2010}, {3, true, 3000}, {3, false, 3010}};
    for (const auto& c : clicks) host.send_icon(c.button, c.press, c.time);
    program_poll(nullptr, [&] {
        PlatMsg m{};
        while (r.count < 8 && plat_peek_message() && plat_get_message(&m)) {
            if (m.code != WM_TRAY_ICON) continue;
            if (m.window != 0 || m.wparam != k_icon_id) r.all_from_icon = false;
            r.codes[r.count++] = uint32_t(m.lparam);
        }
        return r.count == 8;
    }, 5, 30);

    // The host goes; one that asks icons for a 32-bit visual comes.
    host.stop();
    TrayHost alpha;
    r.alpha_host = alpha.start(x.display, k_host_bg, true);
    if (r.alpha_host) r.alpha_docked = wait_for_icon(x, &alpha, r.alpha);

    tray->remove();
}

}  // namespace

TEST(TrayX11, TheIconIsFittedIntoItsHostAndItsClicksBecomeMessages) {
    Xvfb x;
    if (!x.start(320, 240)) GTEST_SKIP() << "no Xvfb";
    Result r;
    ASSERT_TRUE(run_in_child(run_tray, &x, &r, sizeof r));
    ASSERT_TRUE(r.plain_docked) << "the icon never showed in the host";
    EXPECT_TRUE(near(r.plain[1], 0xC83232)) << std::hex << r.plain[1] << ": half covered, drawn";
    EXPECT_TRUE(near(r.plain[2], k_host_bg)) << std::hex << r.plain[2] << ": transparent, the host shows";

    const uint32_t want[8] = {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP,
                              WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN,   WM_RBUTTONUP};
    ASSERT_EQ(r.count, 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r.codes[i], want[i]) << i;
    EXPECT_TRUE(r.all_from_icon) << "window 0, the icon's id";

    if (!r.alpha_host) GTEST_SKIP() << "the X server has no 32-bit visual";
    ASSERT_TRUE(r.alpha_docked) << "the new host never got the icon";
    // With no compositor the server shows the colour bytes as they are: premultiplied.
    EXPECT_TRUE(near(r.alpha[1], 0x641919)) << std::hex << r.alpha[1];
    EXPECT_TRUE(near(r.alpha[2], 0)) << std::hex << r.alpha[2];
}
