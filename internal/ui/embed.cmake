# Writes a C++ source holding files as byte arrays, for the web server.
# cmake -DOUT=<file.cpp> -DLIST=<file of "path<TAB>source" lines> -P embed.cmake
file(STRINGS "${LIST}" entries)
set(body "")
set(table "")
set(i 0)
foreach(entry IN LISTS entries)
  string(REPLACE "\t" ";" parts "${entry}")
  list(GET parts 0 path)
  list(GET parts 1 source)
  file(READ "${source}" hex HEX)
  string(LENGTH "${hex}" n)
  math(EXPR size "${n} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "const char f${i}[] = {${bytes} 0};\n")
  string(APPEND table "    {\"${path}\", {f${i}, ${size}}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated at build time from the web files; not edited by hand.
#include \"internal/ui/embedded.h\"

namespace brivanta::ui {
namespace {
${body}
const EmbeddedFile files[] = {
${table}};
}  // namespace

std::span<const EmbeddedFile> webFiles() { return files; }

}  // namespace brivanta::ui
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
