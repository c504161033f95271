// Sources and streaming through the sound thread's pass, checked at the mixer output.
#include <cstdlib>
#include <cstring>

#include "media/sound_internal.h"
#include "tests/media/sound_fixtures.h"

namespace {
std::vector<int16_t> as_s16(const Bytes& b) {
    std::vector<int16_t> v(b.size() / 2);
    std::memcpy(v.data(), b.data(), v.size() * 2);
    return v;
}

// Stream positions of every output frame (position-coded fixtures).
std::vector<uint32_t> positions(const std::vector<int16_t>& out) {
    std::vector<uint32_t> p(out.size() / 2);
    for (size_t i = 0; i < p.size(); ++i) p[i] = position_of(out[2 * i], out[2 * i + 1]);
    return p;
}
}  // namespace

using SoundStream = SoundTest;

// SDL's block size, and an odd one that never lands on a half's boundary.
const uint32_t k_blocks[] = {1024, 941};

// The one-second buffer has halves of 24000 frames, so 60000 frames are two and a half of them and
// the wrap falls in the middle of the third. Over 144000 output frames the stream wraps twice:
// frame 60000 must show position 0 again, and the last one 23999.
TEST_F(SoundStream, SixteenBitStereoPlaysBitExactAcrossHalvesAndTheLoop) {
    const uint32_t frames = 60000;  // 1.25 s at 48 kHz: the loop wraps inside a half
    add_file("se\\pos.wav", wav_pcm(2, 48000, 16, position_pcm(frames)));
    for (uint32_t block : k_blocks) {
        ObjNode* n = node("pos");
        play(n, "se\\pos.wav", SND_KIND_WAV);
        ASSERT_EQ(ch(n)->state, SND_STATE_PLAYING);
        EXPECT_EQ(ch(n)->length_ms, 1250);
        EXPECT_EQ(ch(n)->buf_size, 48000u * 4);
        auto pos = positions(render(48000 * 3, block));
        for (size_t i = 0; i < pos.size(); ++i)
            ASSERT_EQ(pos[i], i % frames) << "output frame " << i << ", block " << block;
        // Both block sizes use the same node, and a load on a busy channel unloads instead of
        // loading, so the channel has to be idle before the next turn.
        op(n, SND_OP_UNLOAD, 0);
    }
}

TEST_F(SoundStream, OnePassPlaysEveryFrameOnceThenSilence) {
    const uint32_t frames = 81600;  // 1.7 s: ends inside the fourth half
    add_file("once.wav", wav_pcm(2, 48000, 16, position_pcm(frames)));
    for (uint32_t block : k_blocks) {
        ObjNode* n = node("once");
        load(n, "once.wav", SND_KIND_WAV);
        op(n, SND_OP_LOOP_COUNT, 1);
        // The posted loop count limits what is streamed; loop_target is the number of passes after
        // which the tracker unloads the channel, hence the idle state at the end.
        ch(n)->loop_target = 1;
        op(n, SND_OP_PLAY, 0);
        pass(1);
        auto pos = positions(render(48000 * 5 / 2, block));
        for (size_t i = 0; i < pos.size(); ++i)
            ASSERT_EQ(pos[i], i < frames ? i : 0) << "output frame " << i << ", block " << block;
        EXPECT_EQ(ch(n)->state, SND_STATE_IDLE) << block;
    }
}

TEST_F(SoundStream, EightBitMonoPlaysInPlaceAndLeadingSilenceIsTheMidpoint) {
    Bytes pcm(4800);
    // Values 0x90 to 0x96 stay off the 0x80 midpoint, so no sample can pass for silence, and the
    // cycle of 7 shows a shift by a few frames.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(0x90 + i % 7);
    add_file("a.wav", wav_pcm(1, 48000, 8, pcm));
    ObjNode* n = node("mono8");
    load(n, "a.wav", SND_KIND_WAV);
    EXPECT_EQ(ch(n)->pcm_form, SND_PCM_IN_PLACE);
    EXPECT_GE(ch(n)->pcm, ch(n)->data);  // points into the file image
    ch(n)->loop_count = 1;
    ch(n)->start_ms = -50;  // 2400 frames of silence first
    op(n, SND_OP_PLAY, 0);
    pass(1);
    auto out = render(2400 + 4800 + 100);
    for (size_t f = 0; f < 2400; ++f) ASSERT_EQ(out[2 * f], 0) << f;  // 0x80, not 0x00
    for (size_t f = 0; f < 4800; ++f) {
        const int16_t want = static_cast<int16_t>((pcm[f] - 128) << 8);
        ASSERT_EQ(out[2 * (2400 + f)], want) << f;
        ASSERT_EQ(out[2 * (2400 + f) + 1], want) << f;
    }
    for (size_t f = 7200; f < 7300; ++f) ASSERT_EQ(out[2 * f], 0) << f;  // last pass: silence
}

TEST_F(SoundStream, LoopPointsAndPassCounts) {
    // 3 s of positions; loop 1.0 s .. 2.0 s, three passes, the tracker stops after three.
    add_file("loop.wav", wav_pcm(2, 48000, 16, position_pcm(48000 * 3)));
    ObjNode* n = node("loop");
    load(n, "loop.wav", SND_KIND_WAV);
    op(n, SND_OP_LOOP_START, 1000);
    op(n, SND_OP_LOOP_END, 2000);
    op(n, SND_OP_LOOP_COUNT, 3);
    ch(n)->loop_target = 3;
    op(n, SND_OP_PLAY, 0);
    pass(1);
    auto pos = positions(render(48000 * 5));
    // The first pass starts at 0 and counts, so two more from frame 48000 make three: 96000 + 2 x
    // 48000 = 192000 frames. The fifth second rendered leaves the tracker time to notice the end;
    // its samples are not compared.
    std::vector<uint32_t> want;
    for (uint32_t f = 0; f < 96000; ++f) want.push_back(f);
    for (int pass_no = 0; pass_no < 2; ++pass_no)
        for (uint32_t f = 48000; f < 96000; ++f) want.push_back(f);
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(pos[i], want[i]) << "output frame " << i;
    EXPECT_EQ(ch(n)->state, SND_STATE_IDLE);  // unloaded once the third pass was heard
    EXPECT_EQ(ch(n)->data, nullptr);
    EXPECT_EQ(ch(n)->loop_target, 0);
}

TEST_F(SoundStream, TrackerCountsPassesOfAnEndlessLoop) {
    add_file("loop.wav", wav_pcm(2, 48000, 16, position_pcm(48000)));
    ObjNode* n = node("endless");
    load(n, "loop.wav", SND_KIND_WAV);
    op(n, SND_OP_LOOP_START, 500);
    op(n, SND_OP_PLAY, 0);
    pass(1);
    render(48000 * 2 + 4800);  // 0..1 s, then 0.5..1 s twice, then 0.1 s in
    EXPECT_EQ(ch(n)->loops_done, 3);
    EXPECT_EQ(ch(n)->state, SND_STATE_PLAYING);
    // The position answer: 0.6 s into the stream. What each wrap played past the loop
    // end is kept, so the answer does not fall behind by a pass at every wrap.
    const int64_t ms = ch(n)->played_bytes * 1000 / ch(n)->bytes_per_sec;
    // 0.5 s of loop start plus 0.1 s into the pass: 115200 bytes at 192000 per second.
    EXPECT_EQ(ms, 600);
}

TEST_F(SoundStream, StartPositionsAndTheirEdges) {
    struct Case { int32_t start_ms; uint32_t first_frame; int64_t silence_frames; } cases[] = {
        {250, 12000, 0},
        {990, 47520, 0},
        {-100, 0, 4800},     // leading silence, then the start
    };
    for (const auto& c : cases) {
        add_file("s.wav", wav_pcm(2, 48000, 16, position_pcm(48000)));
        ObjNode* n = node("start");
        load(n, "s.wav", SND_KIND_WAV);
        op(n, SND_OP_START_POS, c.start_ms);
        op(n, SND_OP_LOOP_COUNT, 1);
        op(n, SND_OP_PLAY, 0);
        pass(1);
        auto pos = positions(render(9600));
        for (int64_t f = 0; f < c.silence_frames; ++f) ASSERT_EQ(pos[f], 0u) << c.start_ms;
        // Looks one frame past the start because position 0 cannot be told from silence: with -100
        // ms, output frame 4801 must hold position 1, which fixes where the silence ended.
        EXPECT_EQ(pos[c.silence_frames + 1], c.first_frame + 1) << c.start_ms;
        op(n, SND_OP_UNLOAD, 0);
    }
    // A start at or past the length is refused by the request (0 is kept); a seek
    // there (a resume) starts 10 ms before the end.
    ObjNode* n = node("start");
    load(n, "s.wav", SND_KIND_WAV);
    op(n, SND_OP_START_POS, 1000);
    EXPECT_EQ(ch(n)->start_ms, 0);
    ASSERT_EQ(snd_seek(ch(n), 5000), 0);
    // 48 kHz 16-bit stereo is 192 bytes per ms, so 5000 ms on a 1000 ms sound lands at 990 x 192 =
    // 190080.
    EXPECT_EQ(ch(n)->src_pos, 990 * 192);
    EXPECT_EQ(ch(n)->pos_base, 990 * 192);
}

TEST_F(SoundStream, LoopEndAtOrBelowZeroNeitherHangsNorCopiesANegativeLength) {
    for (int32_t end : {0, -1, -100000}) {
        add_file("z.wav", wav_pcm(2, 48000, 16, position_pcm(4800)));
        ObjNode* n = node("zero");
        load(n, "z.wav", SND_KIND_WAV);
        op(n, SND_OP_LOOP_END, end);
        EXPECT_EQ(ch(n)->loop_end_ms, 0);
        op(n, SND_OP_PLAY, 0);  // would spin for ever holding lock 0
        pass(1);
        auto out = render(48000);
        // Every fixture frame after frame 0 is nonzero, so samples copied in spite of the empty
        // loop would show up here.
        for (int16_t s : out) ASSERT_EQ(s, 0);
        op(n, SND_OP_UNLOAD, 0);
    }
}

// Decoding stops and goes on at each half, so a decoder that lost or repeated samples between
// fills would differ from ref from that point on.
TEST_F(SoundStream, OggDecodedPerHalfMatchesOneContinuousDecode) {
    const Bytes ogg = ogg_sine(2, 48000, 48000 * 2 + 1234);
    const auto ref = as_s16(ogg_decode_all(ogg));
    // The comparison below reads 96000 x 2 = 192000 samples of ref, so ref must be longer than
    // that.
    ASSERT_GT(ref.size(), 48000u * 4);
    add_file("bgm\\a.ogg", ogg);
    for (uint32_t block : k_blocks) {
        ObjNode* n = node("ogg");
        load(n, "bgm\\a.ogg", SND_KIND_OGG);
        EXPECT_EQ(ch(n)->pcm_form, SND_PCM_OGG);
        EXPECT_EQ(ch(n)->length_ms, 2025);
        op(n, SND_OP_LOOP_COUNT, 1);
        op(n, SND_OP_PLAY, 0);
        pass(1);
        auto out = render(48000 * 2, block);
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], ref[i]) << "sample " << i << ", block " << block;
        op(n, SND_OP_UNLOAD, 0);
    }
}

TEST_F(SoundStream, OggLoopsWithoutAFrameOutOfPlace) {
    const Bytes ogg = ogg_sine(2, 48000, 57600);  // 1.2 s: wraps inside a half
    const auto ref = as_s16(ogg_decode_all(ogg));
    // The modulo below needs the exact count: one frame more or less would shift all that follows
    // the first wrap.
    ASSERT_EQ(ref.size(), 57600u * 2);
    add_file("loop.ogg", ogg);
    for (uint32_t block : k_blocks) {
        ObjNode* n = node("oggloop");
        play(n, "loop.ogg", SND_KIND_OGG);
        auto out = render(48000 * 3, block);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], ref[i % ref.size()]) << "sample " << i << ", block " << block;
        op(n, SND_OP_UNLOAD, 0);
    }
}

TEST_F(SoundStream, OggRefusalsLeaveTheChannelIdleAndReusable) {
    // Two complete streams with serials 1 and 2 joined end to end form a chained file, which the
    // loader refuses with its own code.
    Bytes chained = ogg_sine(1, 22050, 4000, 1);
    const Bytes second = ogg_sine(1, 22050, 4000, 2);
    chained.insert(chained.end(), second.begin(), second.end());
    Bytes truncated = ogg_sine(1, 22050, 4000);
    // 60 bytes end before the later headers that a Vorbis stream needs to open.
    truncated.resize(60);
    struct Case { const char* name; Bytes bytes; int code; } cases[] = {
        {"chain.ogg", chained, -1045},
        {"short.ogg", truncated, -1030},
        {"text.ogg", Bytes(100, 'x'), -1030},
    };
    for (auto& c : cases) {
        add_file(c.name, c.bytes);
        ObjNode* n = node("bad");
        ch(n)->kind = SND_KIND_OGG;
        std::strcpy(ch(n)->name, c.name);
        // Called directly, not through a request, because load does not hand back the error code.
        EXPECT_EQ(snd_load_data(ch(n), 1), c.code) << c.name;
        EXPECT_EQ(ch(n)->data, nullptr) << "a refused file stays loaded: " << c.name;
    }
    add_file("good.ogg", ogg_sine(1, 22050, 4000));
    ObjNode* n = node("bad");
    // Same node as the refused files: a channel still holding one would count as busy and end up
    // idle, not loaded.
    load(n, "good.ogg", SND_KIND_OGG);
    EXPECT_EQ(ch(n)->state, SND_STATE_LOADED);
}

TEST_F(SoundStream, DecoderErrorUnloadsTheChannel) {
    Bytes ogg = ogg_sine(2, 48000, 48000 * 3);
    // One damaged page late in the stream: its checksum fails, the page is lost, and
    // the decoder meets a hole once playback gets there.
    std::vector<size_t> pages;
    for (size_t i = 0; i + 4 <= ogg.size(); ++i)
        if (std::memcmp(&ogg[i], "OggS", 4) == 0) pages.push_back(i);
    ASSERT_GE(pages.size(), 4u);
    // Of 9 pages this hits index 6, far enough back for the load to succeed. XOR with a nonzero
    // value is sure to change the byte, and the page checksum covers it wherever it lies in the
    // page.
    ogg[pages[pages.size() * 2 / 3] + 40] ^= 0x5A;
    add_file("hole.ogg", ogg);
    ObjNode* n = node("hole");
    load(n, "hole.ogg", SND_KIND_OGG);
    ASSERT_EQ(ch(n)->state, SND_STATE_LOADED);
    op(n, SND_OP_PLAY, 0);
    pass(1);
    ASSERT_EQ(ch(n)->state, SND_STATE_PLAYING);
    render(48000 * 3);
    EXPECT_EQ(ch(n)->state, SND_STATE_IDLE);
    EXPECT_EQ(ch(n)->stage, nullptr);
    EXPECT_EQ(ch(n)->dsbuf, nullptr);
}

TEST_F(SoundStream, FrequencyChangesTheRateTheCursorAdvances) {
    add_file("f.wav", wav_pcm(1, 24000, 16, Bytes(48000, 0)));
    ObjNode* n = node("freq");
    play(n, "f.wav", SND_KIND_WAV);
    // 24 kHz mono 16-bit is 4800 bytes per 0.1 s. 512 plays at 1.5 times that, 0 at half, 384 at
    // 1.25, and 600 is out of range, so the native rate is used although the field keeps 600.
    struct Case { int32_t f; uint32_t bytes_per_4800; } cases[] = {
        {256, 4800}, {512, 7200}, {0, 2400}, {384, 6000}, {600, 4800},
    };
    for (const auto& c : cases) {
        op(n, SND_OP_FREQUENCY, c.f);
        EXPECT_EQ(ch(n)->frequency, c.f);
        uint32_t a = 0, b = 0;
        snddev_buffer_get_position(ch(n)->dsbuf, &a, nullptr);
        std::vector<int16_t> out(4800 * 2);
        // Uses the mixer directly rather than render, so no pass touches the channel between the
        // two cursor readings.
        snddev_render(out.data(), 4800);  // 0.1 s of output
        snddev_buffer_get_position(ch(n)->dsbuf, &b, nullptr);
        EXPECT_EQ(snd_cursor_distance(b, a, ch(n)->buf_size), c.bytes_per_4800) << c.f;
    }
}

TEST_F(SoundStream, OddRateSixteenBitHalvesStayFrameAligned) {
    // 11025 Hz mono 16-bit: a byte-exact half of a second would start mid-sample.
    Bytes pcm;
    for (int i = 0; i < 11025 * 2; ++i) {
        pcm.push_back(0x34);
        pcm.push_back(0x12);
    }
    add_file("odd.wav", wav_pcm(1, 11025, 16, pcm));
    ObjNode* n = node("odd");
    play(n, "odd.wav", SND_KIND_WAV);
    // A second is 22050 bytes, and half of that, 11025, is odd. A size divisible by 4 gives halves
    // of an even length, so each starts on a whole sample.
    EXPECT_EQ(ch(n)->buf_size % 4, 0u);
    render(48000 * 2);
    void *p1, *p2;
    uint32_t n1, n2;
    ASSERT_EQ(snddev_buffer_lock(ch(n)->dsbuf, 0, ch(n)->buf_size, &p1, &n1, &p2, &n2), SND_OK);
    const auto* s = static_cast<const uint8_t*>(p1);
    // A fill that began mid-sample would read 0x3412 here.
    for (uint32_t i = 0; i + 1 < n1; i += 2) ASSERT_EQ(s[i] | (s[i + 1] << 8), 0x1234) << i;
    snddev_buffer_unlock(ch(n)->dsbuf);
}

TEST_F(SoundStream, DamagedWavHeadersAreRefusedOrBoundedByTheFile) {
    const Bytes pcm = position_pcm(4800);  // 100 ms of 16-bit stereo at 48 kHz
    // Takes the image by value, so every case damages its own copy. Offsets into the header: 4
    // RIFF size, 16 fmt size, 28 byte rate, 32 block align with the bits after it, 40 data size.
    // Writing 0x00100000 at 32 clears the align and keeps 16 bits.
    auto with = [](Bytes b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
        return b;
    };
    const Bytes good = wav_pcm(2, 48000, 16, pcm);
    Bytes no_data = good;
    no_data.resize(44 - 8);
    Bytes cut_fmt = good;
    cut_fmt.resize(30);
    struct Case { const char* what; Bytes bytes; int code; int64_t length_ms; } cases[] = {
        {"good", good, 0, 100},
        {"data size beyond the file", with(good, 40, 0x7FFFFFF0u), 0, 100},
        {"RIFF size beyond the file", with(good, 4, 0xFFFFFFF0u), 0, 100},
        {"block align 0", with(with(good, 32, 0x00100000u), 28, 0), -1120, -1},
        {"byte rate inconsistent", with(good, 28, 12345), -1120, -1},
        {"not RIFF", with(good, 0, 0x46464952u ^ 1), -10040, -1},
        {"not WAVE", with(good, 8, 0), -10050, -1},
        {"no data chunk", no_data, -10080, -1},
        {"fmt chunk cut short", cut_fmt, -10060, -1},
        {"fmt size beyond the file", with(good, 16, 0x7FFFFFFFu), -10060, -1},
        {"too short", Bytes(good.begin(), good.begin() + 11), -10030, -1},
        {"non-PCM with a huge data size", with(wav_image(0x11, 1, 22050, 4, Bytes(256, 0x11)), 40, 0xFFFFFFF0u),
         -1, -1},
    };
    for (auto& c : cases) {
        ObjNode* n = node("damaged");
        SoundChannel* s = ch(n);
        s->kind = SND_KIND_WAV;
        s->data = static_cast<uint8_t*>(std::malloc(c.bytes.size() + 1));
        std::memcpy(s->data, c.bytes.data(), c.bytes.size());
        s->data_size = static_cast<uint32_t>(c.bytes.size());
        const int r = snd_open_source(s);
        // -1 in the table stands for any refusal, not a code to match.
        if (c.code == -1)
            EXPECT_NE(r, 0) << c.what;
        else
            EXPECT_EQ(r, c.code) << c.what;
        if (r == 0) {
            EXPECT_EQ(s->length_ms, c.length_ms) << c.what;
            EXPECT_LE(s->pcm + s->pcm_size, s->data + s->data_size) << c.what;
            // Stream it to the end: the copy never leaves the file image.
            s->loop_count = 1;
            ASSERT_EQ(snd_seek(s, 0), 0);
            // Four halves are 2 s against 100 ms of data, so the fills run far past the end.
            for (int i = 0; i < 4; ++i) ASSERT_EQ(snd_fill_half(s), 0) << c.what;
        }
        snd_unload_channel(s);
    }
}

TEST_F(SoundStream, ALoopStartAtOrPastTheLoopEndLoopsFromZero) {
    add_file("w.wav", wav_pcm(2, 48000, 16, position_pcm(48000 * 2)));
    ObjNode* n = node("wrap0");
    load(n, "w.wav", SND_KIND_WAV);
    op(n, SND_OP_LOOP_START, 1500);
    op(n, SND_OP_LOOP_END, 1000);
    op(n, SND_OP_PLAY, 0);
    pass(1);
    // The end at 1000 ms holds and the start is dropped, so positions repeat every 48000 frames;
    // 960 frames more reach into the third pass. The 2 s file would give 48000 and up if the end
    // were ignored.
    auto pos = positions(render(48000 * 2 + 960));
    for (size_t i = 0; i < pos.size(); ++i) ASSERT_EQ(pos[i], i % 48000) << i;
    EXPECT_EQ(ch(n)->loop_start_ms, 0);
}

TEST_F(SoundStream, ImaAdpcmIsConvertedOnceToSixteenBit) {
    // Two blocks of 256 bytes: a 4-byte header (predictor 1000, index 0) and nibbles
    // of 0, which keep the predictor where it is.
    Bytes blocks;
    for (int b = 0; b < 2; ++b) {
        blocks.insert(blocks.end(), {0xE8, 0x03, 0x00, 0x00});
        blocks.insert(blocks.end(), 252, 0x00);
    }
    // wav_image truncates 1 x 4 / 8 to a block align of 0, which makes the byte rate 0 too, so
    // both are written by hand next.
    Bytes wav = wav_image(0x11, 1, 22050, 4, blocks);
    // The fmt of IMA ADPCM: block align 256, 4 bits, 2 extra bytes of samples per block.
    wav[28] = 0x00; wav[29] = 0x56; wav[30] = 0x00; wav[31] = 0x00;  // 22016 bytes/s
    wav[32] = 0x00; wav[33] = 0x01;                                  // block align 256
    // The fmt chunk grows from 16 to 20 bytes, so the image is put together again: 16 bytes up to
    // the fmt id, the new size, the 16 bytes of old fields, 4 extra bytes, then the data chunk
    // unchanged.
    Bytes fixed(wav.begin(), wav.begin() + 16);
    const uint8_t fmt20[] = {20, 0, 0, 0};
    fixed.insert(fixed.end(), fmt20, fmt20 + 4);
    fixed.insert(fixed.end(), wav.begin() + 20, wav.begin() + 36);
    fixed.insert(fixed.end(), {0x02, 0x00, 0xF9, 0x01});  // cbSize 2, 505 samples per block
    fixed.insert(fixed.end(), wav.begin() + 36, wav.end());
    // Now 4 bytes longer, the file needs its RIFF size written again: 560 - 8 = 552.
    const uint32_t riff = static_cast<uint32_t>(fixed.size() - 8);
    for (int i = 0; i < 4; ++i) fixed[4 + i] = uint8_t(riff >> (8 * i));
    add_file("ima.wav", fixed);
    ObjNode* n = node("ima");
    load(n, "ima.wav", SND_KIND_WAV);
    ASSERT_EQ(ch(n)->state, SND_STATE_LOADED);
    EXPECT_EQ(ch(n)->pcm_form, SND_PCM_CONVERTED);
    EXPECT_EQ(ch(n)->wfx.bits, 16);
    // Each block gives the header's predictor plus two samples for each of 252 bytes: 1 + 504 =
    // 505, at 2 bytes each 2020 for both blocks.
    EXPECT_EQ(ch(n)->pcm_size, 2u * 505 * 2);
    EXPECT_EQ(ch(n)->pcm[0] | (ch(n)->pcm[1] << 8), 1000);
}
