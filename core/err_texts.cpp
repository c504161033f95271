// The engine's own error texts: they win over the game's error-text file for their
// codes, since the engine itself reports them before any script is loaded.
#include "core/err.h"

#include <array>
#include <iterator>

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

// The engine's refusals of damaged files and run-time checks. A game's error-text file
// rarely lists them, so without these a user would see only the default text, with
// neither the code nor the file. Each text names its code and takes the arguments its
// report passes, in order; the game's own text, when it has one, is used instead.
constexpr BuiltinText k_refusal[] = {
    {ERR_SAVE_DAMAGED, "[内部エラー 900000]\n\nセーブデータ[%s]が壊れています。"},
    {TREE_ERR_NO_PATH, "[内部エラー 900020]\n\nレイヤのパスが指定されていません。"},
    {TREE_ERR_PATH_TOO_LONG, "[内部エラー 900021]\n\nパス[%s]が長すぎます。"},
    {TREE_ERR_TOO_MANY_CHILDREN, "[内部エラー 900022]\n\n[%s]を作成できません。\n同じフォルダの項目が多すぎます。"},
    {EXPR_ERR_INVALID_OP, "[内部エラー 900030]\n\n式に不正な演算子があります。"},
    {VM_ERR_UNKNOWN_CMD, "[内部エラー 900050]\n\n未定義のコマンドです。"},
    {VM_ERR_VAR_ID, "[内部エラー 900070]\n\n変数定義の番号 %d が変数表の範囲外です。"},
    {VM_ERR_PC_RANGE, "[内部エラー 900080]\n\nスクリプトの最後の命令を越えて実行しようとしました。"},
    {VM_ERR_ARG_COUNT, "[内部エラー 900090]\n\n[%s]コマンドの引数が %d 個を超えています。"},
    {VM_ERR_ARG_KIND, "[内部エラー 900100]\n\n[%s]コマンドの引数[%s]の種類が不正です。"},
    {VM_ERR_ARG_ID, "[内部エラー 900110]\n\n[%s]コマンドに存在しない引数番号 %d があります。"},
    {VM_ERR_ARG_RANGE, "[内部エラー 900120]\n\n[%s]コマンドの引数がデータ領域の外を指しています。"},
    {VM_ERR_CFG_CAPTION, "[内部エラー 901000]\n\n[ksbin\\kscfg.kbn]ファイルの\nキャプションが長すぎます。"},
    {VM_ERR_CFG_VALUE, "[内部エラー 901020]\n\n[ksbin\\kscfg.kbn]ファイルの\n画面サイズまたは動作モードが範囲外です。"},
    {VM_ERR_LIST_NUMBER, "[内部エラー 901030]\n\n[ksbin\\kst_list.kbn]ファイルの\nスクリプト番号 %d が範囲外です。"},
    {VM_ERR_FILE_DAMAGED, "[内部エラー 901100]\n\n[%s]ファイルが壊れています。"},
    {VM_ERR_ERR_TEXT_COUNT, "[内部エラー 901110]\n\n[ksbin\\kse.kbn]ファイルのエラー文字列が %d 個あります。\n%d 個までです。"},
    {VM_ERR_LABEL_RANGE, "[内部エラー 901130]\n\n[ksbin\\ksl.kbn]ファイルの\nラベル %d の位置が範囲外です。"},
    {VM_ERR_LABEL_ORDER, "[内部エラー 901140]\n\n[ksbin\\ksl.kbn]ファイルの\nラベル表 %d の始まりが不正です。"},
    {VM_ERR_LABEL_TEXT, "[内部エラー 901150]\n\nラベル名が %d バイトを超えています。"},
    {VM_ERR_NO_SYSTEM_START, "[内部エラー 901160]\n\n[ksbin\\ksl.kbn]ファイルに\nラベル[SYSTEM_START]がありません。"},
    {VM_ERR_VAR_DIMS, "[内部エラー 901170]\n\n[ksbin\\ksv.kbn]ファイルの変数定義の\n次元数が %d を超えています。"},
    {VM_ERR_SCRIPT_DAMAGED, "[内部エラー 901180]\n\nスクリプト[%s]ファイルが壊れているため\n実行できません。"},
    {EXPR_ERR_DAMAGED, "[内部エラー 901190]\n\n式を評価できません。\nスクリプトファイルが壊れています。"},
};

// Each text table holds exactly the list's codes of its source, in the list's order.
template <size_t N>
consteval bool follows_list(const BuiltinText (&table)[N], ErrTextSource source) {
    size_t at = 0;
    for (const ErrCodeRow& row : k_err_codes) {
        if (row.text != source) continue;
        if (at == N || table[at].code != row.code) return false;
        ++at;
    }
    return at == N;
}
static_assert(follows_list(k_builtin, ErrTextSource::BUILTIN), "k_builtin must follow KV_ERR_CODES");
static_assert(follows_list(k_refusal, ErrTextSource::REFUSAL), "k_refusal must follow KV_ERR_CODES");

}  // namespace

const char* const g_err_default_text =
    "[内部エラー]\n\nエラー文字列の指定ミスです。\nシステム開発者までお問い合わせください。";

const char* const g_err_location_prefix = "[対象ファイル]\n%s\n\n[場所]\n%d 行目\n\n[内容]\n\n";

const char* err_builtin_text(uint32_t code) {
    for (const BuiltinText& b : k_builtin)
        if (b.code == code) return b.text;
    return nullptr;
}

const char* err_refusal_text(uint32_t code) {
    for (const BuiltinText& b : k_refusal)
        if (b.code == code) return b.text;
    return nullptr;
}

std::span<const uint32_t> err_refusal_codes() {
    static const auto codes = [] {
        std::array<uint32_t, std::size(k_refusal)> c{};
        for (size_t i = 0; i < c.size(); ++i) c[i] = k_refusal[i].code;
        return c;
    }();
    return codes;
}
