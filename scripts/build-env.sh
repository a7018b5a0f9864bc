# Sourced by the build scripts: the compiler cache's settings and the one
# configuration of the test build, which the fuzz targets share.

# A clone in another folder reuses what an earlier build of the same code
# compiled: paths are made relative to the checkout before hashing.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
# Precompiled headers are cached too (clang is told below not to stamp them).
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

# Sanitizer and fuzzer reports name file and line only with a symbolizer of
# the compiler's own version (Debian's llvm-16); without one they print bare
# addresses. Both sanitizers of the test build read these.
if [ -x /usr/lib/llvm-16/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
  export UBSAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
fi

# Configures build/test: clang with AddressSanitizer, UndefinedBehaviorSanitizer
# and libFuzzer's coverage, so the tests and the fuzz targets link the same
# objects. Each target's sources are compiled together as one unit, which
# cuts most of what the sanitized build costs (the headers each source shares
# are read, and their inline code generated, once a target instead of once a
# source); so names local to a source file must not repeat within its
# package. The optimised build compiles each file alone and so keeps every
# file's includes honest.
configure_test_build() {
  cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
    -DCMAKE_CXX_FLAGS="-Xclang -fno-pch-timestamp" \
    -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=0 \
    -DBRIVANTA_SANITIZE=ON -DBRIVANTA_FUZZ=ON >/dev/null
}

# Prints "<what>: <seconds> s" and keeps it in build/times for scripts/ci-time.
record_time() {
  mkdir -p build
  echo "$1: $2 s" | tee -a build/times
}
