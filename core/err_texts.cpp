// The engine's own error texts: they win over the game's error-text file for their
// codes, since the engine itself reports them before any script is loaded.
#include "core/err.h"

namespace {

struct BuiltinText {
    uint32_t code;
    const char* text;
};

// Kept under the 1024-byte message buffer, and free of '%': it is read as a format.
constexpr const char* k_license_notice =
    "Kavrin Script Engine uses the following open-source libraries.\n"
    "\n"
    "Ogg Vorbis (libogg, libvorbis): Copyright (c) Xiph.Org Foundation. BSD-style license.\n"
    "libpng: Copyright (c) the PNG Reference Library authors. libpng license.\n"
    "zlib: Copyright (c) Jean-loup Gailly and Mark Adler. zlib license.\n"
    "SDL2: Copyright (c) Sam Lantinga. zlib license.\n"
    "libjpeg: This software is based in part on the work of the Independent JPEG Group.\n"
    "libwebp: Copyright (c) Google Inc. BSD-style license.\n"
    "Snappy: Copyright (c) Google Inc. BSD-style license.\n"
    "FreeType: Portions of this software are copyright (c) The FreeType Project "
    "(www.freetype.org). All rights reserved.\n"
    "\n"
    "Each library is used under its own license; the license texts come with the "
    "libraries' source distributions. The libraries are provided as they are, without "
    "warranty of any kind.";

constexpr BuiltinText k_builtin[] = {
    {ERR_LICENSE_INFO, k_license_notice},
    {ERR_OUT_OF_MEMORY, "メモリ不足です。"},
    {ERR_FILE_READ, "[%s]ファイルを\n読み込めませんでした。"},
    {ERR_FILE_READ_MEMORY, "メモリ不足のため[%s]ファイルを\n読み込めませんでした。"},
    {ERR_FILE_MISSING, "[%s]ファイルが\n存在しません。"},
    {ERR_PACK_DAMAGED, "パックファイル中に破損ファイルが見つかりました。\n\nPacFile = %s\nFile = %s"},
    {ERR_PACK_TOO_MANY_FOLDERS, "フォルダの数が多すぎます。"},
    {ERR_PACK_TOO_DEEP, "フォルダの階層が深すぎます。"},
    {ERR_PACK_VERSION, "パックファイル仕様が現在の仕様と一致しません。\n\n[%s]"},
    {ERR_PACK_TOO_MANY_PACKS, "パックファイルを同時に扱えるのは %d 個までです。"},
    {ERR_PACK_TOO_MANY_ENTRIES, "パックファイル内に含まれるファイルが、合計 %d 個を超えました。"},
    {ERR_PACK_DUPLICATE, "パックファイル内のファイル\n[%s]が\n重複しています。"},
    {ERR_INFLATE_MEMORY, "メモリ不足により\n[%s]ファイルを展開出来ませんでした。"},
    {ERR_INFLATE_BUFFER, "[内部エラー]\n\nバッファ不足により\n[%s]ファイルを展開出来ませんでした。"},
    {ERR_PACK_OPEN, "[内部エラー]\n\nパックファイル[%s]が\nオープンできませんでした。"},
    {ERR_CMD_REGISTERED_TWICE, "[内部エラー]\n\nコマンド %d の処理が二重に登録されています。"},
};

}  // namespace

const char* const g_err_default_text =
    "[内部エラー]\n\nエラー文字列の指定ミスです。\nシステム開発者までお問い合わせください。";

const char* const g_err_location_prefix = "[対象ファイル]\n%s\n\n[場所]\n%d 行目\n\n[内容]\n\n";

const char* err_builtin_text(uint32_t code) {
    for (const BuiltinText& b : k_builtin)
        if (b.code == code) return b.text;
    return nullptr;
}
