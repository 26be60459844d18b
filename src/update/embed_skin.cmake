# Writes the bytes of IN as a C++ array returned by lm::update::builtInSkin into OUT.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT} "// Generated from the skin archive; do not edit.\n#include <cstddef>\nnamespace lm::update {\nnamespace {\nconst unsigned char kSkin[${size}] = {\n${bytes}\n};\n}\nconst unsigned char* builtInSkin(size_t& size) {\n  size = sizeof kSkin;\n  return kSkin;\n}\n}  // namespace lm::update\n")
