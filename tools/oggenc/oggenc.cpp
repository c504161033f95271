/*
 * Encodes samples pulled from a callback into an Ogg Vorbis stream in memory. Samples go to the
 * encoder in blocks, come back as packets, and are gathered into pages that are appended to the
 * result. The run ends when the page marked as the last one has been taken.
 */
#include "tools/oggenc/oggenc.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>

std::vector<uint8_t> ogg_encode(uint16_t channels, uint32_t rate, uint32_t frames, float quality, int serial,
                                const std::function<float(uint32_t, uint16_t)>& sample) {
    std::vector<uint8_t> out;
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, channels, long(rate), quality) != 0) {
        vorbis_info_clear(&vi);
        return out;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, serial);
    auto take = [&out](const ogg_page& pg) {
        out.insert(out.end(), pg.header, pg.header + pg.header_len);
        out.insert(out.end(), pg.body, pg.body + pg.body_len);
    };
    ogg_packet h0, h1, h2;
    vorbis_analysis_headerout(&vd, &vc, &h0, &h1, &h2);
    // The three headers must come first and in this order. The flush after them makes the sound
    // start on a new page, as Vorbis in Ogg requires.
    ogg_stream_packetin(&os, &h0);
    ogg_stream_packetin(&os, &h1);
    ogg_stream_packetin(&os, &h2);
    ogg_page pg;
    while (ogg_stream_flush(&os, &pg)) take(pg);
    uint32_t done = 0;
    bool eos = false;
    while (!eos) {
        // 2500 frames go in as 1024, 1024 and 452; the next round finds 0 and signals the end.
        const uint32_t n = std::min<uint32_t>(1024, frames - done);
        if (n == 0) {
            vorbis_analysis_wrote(&vd, 0);  // end of stream: the encoder emits its last page
        } else {
            // The buffer belongs to the encoder and has one array per channel.
            float** buf = vorbis_analysis_buffer(&vd, int(n));
            for (uint32_t i = 0; i < n; ++i)
                for (uint16_t c = 0; c < channels; ++c) buf[c][i] = sample(done + i, c);
            vorbis_analysis_wrote(&vd, int(n));
            done += n;
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ogg_stream_packetin(&os, &op);
                while (!eos && ogg_stream_pageout(&os, &pg)) {
                    take(pg);
                    eos = ogg_page_eos(&pg) != 0;
                }
            }
        }
    }
    // The block and the encoder state refer to the info, so that is cleared last.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}
