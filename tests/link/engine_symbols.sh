#!/usr/bin/env bash
# Usage: engine_symbols.sh NM PLATFORM_LIB ENGINE_LIB...
# The engine libraries (every layer above platform/) may call the C and C++ runtimes and
# each other, but files, processes and third-party libraries only through platform/.
# Lists every undefined symbol of the engine libraries (nm -u) that is a file, process or
# third-party call outside the exceptions below, and fails if there is one.
set -u
nm_tool=$1; platform_lib=$2; shift 2

# File and process calls of the C library and POSIX, by exact name.
calls='fopen|fopen64|freopen|freopen64|fdopen|fclose|fread|fread_unlocked|fwrite|fwrite_unlocked'
calls+='|fseek|fseeko|fseeko64|ftell|ftello|ftello64|fgets|fflush|tmpfile|tmpfile64|tmpnam|mkstemp'
calls+='|mkstemp64|mkdtemp|open|open64|openat|openat64|creat|creat64|close|read|write|pread|pread64'
calls+='|pwrite|pwrite64|lseek|lseek64|stat|stat64|lstat|lstat64|fstat|fstat64|fstatat|fstatat64'
calls+='|statx|access|faccessat|truncate|ftruncate|fsync|fdatasync|mkdir|mkdirat|rmdir|remove'
calls+='|rename|renameat|renameat2|unlink|unlinkat|link|symlink|readlink|chmod|chdir|getcwd|realpath'
calls+='|opendir|fdopendir|readdir|readdir64|closedir|scandir|glob|dup|dup2|pipe|pipe2|mmap|mmap64'
calls+='|popen|pclose|system|fork|vfork|execv|execve|execvp|execvpe|execl|execlp|execle|posix_spawn'
calls+='|posix_spawnp|waitpid|wait|kill|dlopen|dlsym|dlclose|__xstat|__xstat64|__fxstat|__fxstat64'
calls+='|__lxstat|__lxstat64|__open_2|__open64_2|__openat_2|__read_chk|__fread_chk|__fgets_chk'
# Third-party libraries (SDL, FreeType, fontconfig, libpng, libjpeg, WebP, zlib, Ogg/Vorbis,
# Theora, FFmpeg, iconv, Xlib, snappy) by prefix or exact name.
third='SDL_|TTF_|FT_|Fc[A-Z]|png_|jpeg_|jinit_|tj[A-Z]|WebP|ov_|vorbis_|ogg_|th_|av_|avformat_'
third+='|avcodec_|avio_|sws_|swr_|iconv|X[A-Z]|xcb_|gz|inflate|deflate|compress$|compress2$'
third+='|uncompress|crc32$|adler32$|zlibVersion|snappy::'
# The standard file-stream and filesystem libraries (demangled names).
streams='std::filesystem::|std::basic_filebuf|std::basic_ifstream|std::basic_ofstream'
streams+='|std::basic_fstream|std::__basic_file'
pattern="^(($calls)$|($third)|($streams))"

# Decoders that call their library directly, by library object:
#  - graphics/jpeg_decode.cpp, the JPEG decoder, calls libjpeg;
#  - imaging/img_save_jpeg.cpp (the JPEG writer) and imaging/anim_frame.cpp (the sequence
#    frame decoder, whose frames are JPEG pictures) call libjpeg too: they stream rows
#    into and out of layers imaging owns, and the platform wraps no JPEG codec to hand
#    them to;
#  - media/sound_source.cpp and media/sound_stream.cpp read Ogg Vorbis through vorbisfile.
allowed() {  # object symbol
    case "$1" in
        jpeg_decode.cpp.o|img_save_jpeg.cpp.o|anim_frame.cpp.o) [[ $2 =~ ^(jpeg_|jinit_) ]] ;;
        sound_source.cpp.o|sound_stream.cpp.o) [[ $2 =~ ^ov_ ]] ;;
        *) return 1 ;;
    esac
}

# Prints "library object symbol" for each refused symbol of the given libraries.
refused() {
    local lib
    for lib in "$@"; do
        [[ -f $lib ]] || { echo "$lib: no such library"; continue; }
        "$nm_tool" -A -u -C "$lib" 2>/dev/null | while IFS= read -r line; do
            # "lib.a:member.o:                 U symbol (with spaces when demangled)"
            local where=${line%%: *} sym=${line#*: }
            sym=${sym#"${sym%%[![:space:]]*}"}
            sym=${sym#U }
            local obj=${where##*:}
            [[ $sym =~ $pattern ]] || continue
            allowed "$obj" "$sym" && continue
            echo "$(basename "$lib") $obj $sym"
        done
    done
}

# The platform library owns these calls: finding none there means the patterns no longer
# match what nm prints, and a pass below would mean nothing.
if [[ -z $(refused "$platform_lib" | head -1) ]]; then
    echo "engine_symbols: no file or third-party call found in $platform_lib; the check is stale"
    exit 1
fi

found=$(refused "$@")
if [[ -n $found ]]; then
    echo "Engine libraries call files, processes or third-party libraries outside platform/:"
    echo "$found"
    exit 1
fi
echo "engine_symbols: $# libraries checked, no file, process or third-party call outside platform/"
